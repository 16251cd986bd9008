/*
 * Holds the stored control table to the rules its users rely on. The tests walk the table and
 * compare it with the separate design table, with the tab order computed from it, and with the
 * expected event bindings. Timers are left out of the placement checks because they have no place
 * in the window.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "DesignedLayout.h"
#include "StoredLayout.h"

using namespace quiverly;

namespace {

// The client area a child is placed in. A group box's client area is its
// whole rectangle here: the layout positions children relative to it.
Bounds ClientOf(ControlId parent) {
  // The form is described by StoredWindow() and not by a row of the control table, so it needs its
  // own branch.
  if (parent == ControlId::frmMain1) return {0, 0, StoredWindow().clientWidth, StoredWindow().clientHeight};
  return FindControl(parent).bounds;
}

TEST(StoredLayout, EveryVisibleControlFitsInsideItsParent) {
  for (const ControlSpec& control : StoredControls()) {
    if (control.kind == ControlKind::Timer) continue;
    SCOPED_TRACE(std::string(control.name));
    const Bounds parent = ClientOf(control.parent);
    EXPECT_GE(control.bounds.left, 0);
    EXPECT_GE(control.bounds.top, 0);
    EXPECT_GT(control.bounds.width, 0);
    EXPECT_GT(control.bounds.height, 0);
    // Positions are relative to the parent, so only its width and height count. A child may end
    // exactly on the edge.
    EXPECT_LE(control.bounds.left + control.bounds.width, parent.width);
    EXPECT_LE(control.bounds.top + control.bounds.height, parent.height);
  }
}

// Every front end places its widgets by the stored table, so that table is
// held to the design, control by control, each visible one in the design.
TEST(StoredLayout, PlacesEveryControlAsDesigned) {
  EXPECT_EQ(StoredWindow().clientWidth, kDesignedClientWidth);
  EXPECT_EQ(StoredWindow().clientHeight, kDesignedClientHeight);
  std::set<std::string_view> stored;
  for (const ControlSpec& control : StoredControls()) {
    if (control.kind == ControlKind::Timer) continue;
    SCOPED_TRACE(std::string(control.name));
    stored.insert(control.name);
    const auto* designed = std::ranges::find(kDesignedControls, control.name, &DesignedControl::name);
    // An assertion that ends the test, because the lines below dereference the result.
    ASSERT_NE(designed, kDesignedControls.end()) << "a control the design does not have";
    const std::string_view parent =
        control.parent == ControlId::frmMain1 ? StoredWindow().name : FindControl(control.parent).name;
    EXPECT_EQ(parent, designed->parent);
    const Bounds& b = control.bounds;
    EXPECT_EQ((std::array{b.left, b.top, b.width, b.height}),
              (std::array{designed->left, designed->top, designed->width, designed->height}))
        << "left, top, width, height";
  }
  // The loop above finds stored controls that the design lacks; this one finds designed controls
  // that were never stored.
  for (const DesignedControl& designed : kDesignedControls) {
    EXPECT_TRUE(stored.contains(designed.name)) << designed.name << " is missing from the stored table";
  }
}

// A front end can create the controls in table order only if each parent already exists when its
// child's row comes up.
TEST(StoredLayout, ParentsComeBeforeTheirChildrenAndNamesAreUnique) {
  std::set<ControlId> created{ControlId::frmMain1};
  std::set<std::string_view> names{StoredWindow().name};
  for (const ControlSpec& control : StoredControls()) {
    // The set starts with the form alone and grows row by row, so a child listed before its parent
    // fails here. A repeated identifier fails on the next line, where insert reports false.
    EXPECT_TRUE(created.contains(control.parent)) << control.name;
    EXPECT_TRUE(created.insert(control.id).second) << control.name;
    EXPECT_TRUE(names.insert(control.name).second) << control.name;
  }
}

TEST(StoredLayout, ExactlyOneModeButtonIsSelectedAndItIsTheOnlyTabStopAmongThem) {
  int selected = 0;
  for (const ControlSpec& control : StoredControls()) {
    if (control.kind != ControlKind::RadioButton) continue;
    EXPECT_EQ(control.parent, ControlId::GroupBox1) << control.name;
    // The selected button must be a tab stop and the others must not, so Tab enters the group at
    // the current choice.
    EXPECT_EQ(control.tabStop, control.checked) << control.name;
    selected += control.checked ? 1 : 0;
  }
  EXPECT_EQ(selected, 1);
  EXPECT_TRUE(FindControl(ControlId::rbtRandomMove1).checked);
}

TEST(StoredLayout, TabVisitsClickingGroupThenMovementGroupThenTheSelectedMode) {
  // Shorter than the list below: group boxes and the two unselected mode buttons have a place in
  // the order but are no tab stops.
  EXPECT_EQ(TabStopSequence(),
            (std::vector{ControlId::tbrClickDelay1, ControlId::chkClickingOn1, ControlId::tbrMoveDelay1,
                         ControlId::chkMoveOn1, ControlId::rbtRandomMove1}));
  // Containers and unfocusable frames still take their place in the stacking
  // order, each before its children.
  EXPECT_EQ(ControlsInTabOrder(),
            (std::vector{ControlId::gbxClicking1, ControlId::tbrClickDelay1, ControlId::chkClickingOn1,
                         ControlId::GroupBox1, ControlId::tbrMoveDelay1, ControlId::chkMoveOn1, ControlId::rgMoveType1,
                         ControlId::rbtSmallMove1, ControlId::rbtRandomMove1, ControlId::rbtCircleMove1}));
}

// Both sliders start at 500, which is the lowest position for movement but well inside the range
// from 1 for clicking.
TEST(StoredLayout, SlidersStartInsideTheirRangesWithTheSharedSettings) {
  struct Case {
    ControlId slider;
    int minimum;
    int maximum;
    ControlId caption;
  };
  for (const Case& c : {Case{ControlId::tbrMoveDelay1, 500, 10000, ControlId::lblMoveDelayShow1},
                        Case{ControlId::tbrClickDelay1, 1, 10000, ControlId::lblClickDelayShow1}}) {
    const TrackBarSettings& s = FindControl(c.slider).trackBar;
    EXPECT_EQ(s.minimum, c.minimum);
    EXPECT_EQ(s.maximum, c.maximum);
    EXPECT_EQ(s.position, 500);
    EXPECT_EQ(s.lineSize, 1);
    EXPECT_EQ(s.pageSize, 2);
    EXPECT_EQ(s.thumbLength, 20);
    // This is the label tied to the slider in its settings, a different one from lblMoveDelay1 or
    // lblClickDelay1, whose text shows the delay.
    EXPECT_EQ(s.caption, c.caption);
  }
}

TEST(StoredLayout, EachHandlerIsBoundOnceToItsOwnControl) {
  struct Expected {
    ControlId control;
    ControlEvent event;
    void (TfrmMain1::*handler)();
  };
  const Expected expected[] = {
      {ControlId::tmrMovement1, ControlEvent::OnTimer, &TfrmMain1::tmrMovement1Timer},
      {ControlId::tmrClicking1, ControlEvent::OnTimer, &TfrmMain1::tmrClicking1Timer},
      {ControlId::tbrMoveDelay1, ControlEvent::OnChange, &TfrmMain1::tbrMoveDelay1Change},
      {ControlId::tbrClickDelay1, ControlEvent::OnChange, &TfrmMain1::tbrClickDelay1Change},
  };
  // With equal counts and each expected pair found exactly once below, there is no room for an
  // extra or doubled binding.
  ASSERT_EQ(StoredBindings().size(), std::size(expected));
  for (const Expected& e : expected) {
    int found = 0;
    for (const EventBinding& binding : StoredBindings()) {
      if (binding.control == e.control && binding.event == e.event) {
        EXPECT_TRUE(binding.handler == e.handler) << FindControl(e.control).name;
        ++found;
      }
    }
    EXPECT_EQ(found, 1);
  }
}

}  // namespace
