// --progress: one line on standard error, redrawn at most ten times a
// second while the run goes (files done of those found so far, bytes
// written, rate), erased before anything else is printed and at the end.
// Standard output is never touched.
#pragma once

// Turns the line on: always, or only when standard error is a terminal.
// `filesKnown` is the number of inputs known from the start (file
// arguments and lists), 0 for a walk, which finds them as it goes.
void startProgress(bool always, long long filesKnown);
// An input met, and an input finished (the line is redrawn when due).
void progressFileFound();
void progressFileDone();
// Takes the line away, to be drawn again when next due: called before a
// line goes to standard output, which may be the same terminal.
void eraseProgress();
// Takes the line away for good.
void endProgress();
