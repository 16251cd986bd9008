// Prints the stored layout's captions for tests in other languages, one a
// line: a control's name, a space and its caption, the window's first.

#include <cstdio>

#include "StoredLayout.h"

int main() {
  using namespace quiverly;
  const WindowSpec& window = StoredWindow();
  std::printf("%.*s %.*s\n", static_cast<int>(window.name.size()), window.name.data(),
              static_cast<int>(window.caption.size()), window.caption.data());
  for (const ControlSpec& control : StoredControls()) {
    if (control.text.empty()) continue;
    std::printf("%.*s %.*s\n", static_cast<int>(control.name.size()), control.name.data(),
                static_cast<int>(control.text.size()), control.text.data());
  }
}
