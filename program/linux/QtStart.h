#pragma once

namespace quiverly {

// Qt's start-up made to fail as the program's own start-up does. While it
// lives, standard error is held back (Qt and Xlib write warnings there that
// would be lines of their own) and a fatal message from Qt ends the program
// with one line, naming the first thing held back, and status 1 instead of
// an abort. Destroyed once the application object stands, it passes on what
// was held back; Qt's fatal messages still end the program cleanly after.
class QtStart {
 public:
  QtStart();
  QtStart(const QtStart&) = delete;
  QtStart& operator=(const QtStart&) = delete;
  ~QtStart();
};

}  // namespace quiverly
