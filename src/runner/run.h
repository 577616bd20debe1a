#pragma once
// One start of the runner, from its files to the end of the game: options and settings, the
// window system, the window, the renderer and the settings window, the wait for the player,
// the executable in a fresh guest RAM, the kernel state and the hand-off to the scheduler, and
// after the game loop the run's records, reports and exit code, or the post-game screen.
namespace qorn {

// `argv[0]` is the program, options start at `argv[1]`, all UTF-8. Returns the exit code, or
// 4 to be started again with `restart` set (which boots the game without waiting).
int run(int argc, char** argv, bool restart);

} // namespace qorn
