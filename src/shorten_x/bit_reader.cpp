// Bit-stream reader of Shorten streams (to come).
