// Decoded-sample writer (to come).
