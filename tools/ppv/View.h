#pragma once
// ppv view: the page file in a window, with the paper view and thumbnails.

// argv[1] is "view". Runs the window until it closes; the exit code.
int RunView(int argc, char** argv);
