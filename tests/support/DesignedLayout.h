#pragma once

#include <array>
#include <string_view>

// The main window as designed, written down once from the design and not
// from the program: the client area and every visible control's place and
// size, in pixels at 96 pixels per inch, relative to its parent's client
// area. The program's stored table must match it; the front ends' tests
// then compare their widgets with the stored table.

struct DesignedControl {
  std::string_view name;
  std::string_view parent;
  int left;
  int top;
  int width;
  int height;
};

inline constexpr int kDesignedClientWidth = 349;
inline constexpr int kDesignedClientHeight = 206;

// In the order of creation. The timers have no place on the screen.
inline constexpr std::array<DesignedControl, 16> kDesignedControls{{
    {"Label1", "frmMain1", 204, 120, 119, 11},
    {"Label2", "frmMain1", 180, 140, 161, 37},
    {"gbxClicking1", "frmMain1", 176, 4, 169, 109},
    {"lblClickDelayShow1", "gbxClicking1", 12, 44, 55, 13},
    {"lblClickDelay1", "gbxClicking1", 68, 44, 85, 13},
    {"tbrClickDelay1", "gbxClicking1", 8, 16, 153, 25},
    {"chkClickingOn1", "gbxClicking1", 12, 64, 97, 17},
    {"GroupBox1", "frmMain1", 4, 4, 169, 197},
    {"lblMoveDelayShow1", "GroupBox1", 12, 44, 60, 13},
    {"lblMoveDelay1", "GroupBox1", 68, 44, 85, 13},
    {"tbrMoveDelay1", "GroupBox1", 8, 16, 150, 25},
    {"chkMoveOn1", "GroupBox1", 12, 64, 97, 17},
    {"rgMoveType1", "GroupBox1", 12, 108, 149, 77},
    {"rbtSmallMove1", "GroupBox1", 20, 128, 133, 17},
    {"rbtRandomMove1", "GroupBox1", 20, 144, 113, 17},
    {"rbtCircleMove1", "GroupBox1", 20, 160, 113, 17},
}};
