#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "FitLayout.h"
#include "StoredLayout.h"

using namespace quiverly;
using enum ControlId;

namespace {

using Captions = std::map<ControlId, MeasuredCaption>;

// What the Windows program measured under Wine 8 on Xvfb, caption by
// caption: {{width, height} as far as the ink reaches, what a button puts
// before its text}.

// 96 DPI, Wine's Tahoma at 11 pixels (the footnote at 9).
const Captions kTahomaAt96{
    {Label1, {{105, 11}, 0}},         {Label2, {{157, 39}, 0}},
    {gbxClicking1, {{106, 13}, 0}},   {lblClickDelayShow1, {{61, 13}, 0}},
    {lblClickDelay1, {{35, 13}, 0}},  {chkClickingOn1, {{46, 13}, 18}},
    {GroupBox1, {{153, 13}, 0}},      {lblMoveDelayShow1, {{63, 13}, 0}},
    {lblMoveDelay1, {{35, 13}, 0}},   {chkMoveOn1, {{48, 13}, 18}},
    {rgMoveType1, {{62, 13}, 0}},     {rbtSmallMove1, {{109, 13}, 18}},
    {rbtRandomMove1, {{99, 13}, 18}}, {rbtCircleMove1, {{63, 13}, 18}},
};

// 96 DPI without Tahoma: DejaVu Sans stands in, wider.
const Captions kSubstituteAt96{
    {Label1, {{119, 10}, 0}},          {Label2, {{160, 52}, 0}},
    {gbxClicking1, {{114, 13}, 0}},    {lblClickDelayShow1, {{65, 13}, 0}},
    {lblClickDelay1, {{42, 13}, 0}},   {chkClickingOn1, {{50, 13}, 18}},
    {GroupBox1, {{172, 13}, 0}},       {lblMoveDelayShow1, {{69, 13}, 0}},
    {lblMoveDelay1, {{42, 13}, 0}},    {chkMoveOn1, {{54, 13}, 18}},
    {rgMoveType1, {{71, 13}, 0}},      {rbtSmallMove1, {{126, 13}, 18}},
    {rbtRandomMove1, {{110, 13}, 18}}, {rbtCircleMove1, {{72, 13}, 18}},
};

// 120 DPI, Tahoma at 14 pixels, the scaled height, where Wine draws wider
// than it measures: as far as the ink reaches.
const Captions kTahomaAt120ScaledHeight{
    {Label1, {{129, 13}, 0}},          {Label2, {{195, 51}, 0}},
    {gbxClicking1, {{131, 17}, 0}},    {lblClickDelayShow1, {{74, 17}, 0}},
    {lblClickDelay1, {{47, 17}, 0}},   {chkClickingOn1, {{57, 17}, 22}},
    {GroupBox1, {{203, 17}, 0}},       {lblMoveDelayShow1, {{80, 17}, 0}},
    {lblMoveDelay1, {{47, 17}, 0}},    {chkMoveOn1, {{62, 17}, 22}},
    {rgMoveType1, {{84, 17}, 0}},      {rbtSmallMove1, {{143, 17}, 22}},
    {rbtRandomMove1, {{125, 17}, 22}}, {rbtCircleMove1, {{81, 17}, 22}},
};

// 120 DPI, Tahoma at 13 pixels, the height the program draws in there.
const Captions kTahomaAt120{
    {Label1, {{129, 13}, 0}},          {Label2, {{183, 48}, 0}},
    {gbxClicking1, {{116, 16}, 0}},    {lblClickDelayShow1, {{69, 16}, 0}},
    {lblClickDelay1, {{43, 16}, 0}},   {chkClickingOn1, {{51, 16}, 21}},
    {GroupBox1, {{176, 16}, 0}},       {lblMoveDelayShow1, {{74, 16}, 0}},
    {lblMoveDelay1, {{43, 16}, 0}},    {chkMoveOn1, {{56, 16}, 21}},
    {rgMoveType1, {{72, 16}, 0}},      {rbtSmallMove1, {{127, 16}, 21}},
    {rbtRandomMove1, {{115, 16}, 21}}, {rbtCircleMove1, {{74, 16}, 21}},
};

// 144 DPI, Tahoma at 17 pixels.
const Captions kTahomaAt144{
    {Label1, {{164, 17}, 0}},          {Label2, {{241, 63}, 0}},
    {gbxClicking1, {{159, 21}, 0}},    {lblClickDelayShow1, {{90, 21}, 0}},
    {lblClickDelay1, {{55, 21}, 0}},   {chkClickingOn1, {{69, 21}, 25}},
    {GroupBox1, {{237, 21}, 0}},       {lblMoveDelayShow1, {{95, 21}, 0}},
    {lblMoveDelay1, {{55, 21}, 0}},    {chkMoveOn1, {{74, 21}, 25}},
    {rgMoveType1, {{96, 21}, 0}},      {rbtSmallMove1, {{168, 21}, 25}},
    {rbtRandomMove1, {{149, 21}, 25}}, {rbtCircleMove1, {{97, 21}, 25}},
};

// 192 DPI, Tahoma at 22 pixels.
const Captions kTahomaAt192{
    {Label1, {{208, 22}, 0}},          {Label2, {{303, 81}, 0}},
    {gbxClicking1, {{199, 27}, 0}},    {lblClickDelayShow1, {{116, 27}, 0}},
    {lblClickDelay1, {{72, 27}, 0}},   {chkClickingOn1, {{86, 27}, 33}},
    {GroupBox1, {{300, 27}, 0}},       {lblMoveDelayShow1, {{125, 27}, 0}},
    {lblMoveDelay1, {{72, 27}, 0}},    {chkMoveOn1, {{95, 27}, 33}},
    {rgMoveType1, {{126, 27}, 0}},     {rbtSmallMove1, {{218, 27}, 33}},
    {rbtRandomMove1, {{191, 27}, 33}}, {rbtCircleMove1, {{124, 27}, 33}},
};

Captions With(Captions captions, ControlId id, MeasuredCaption caption) {
  captions[id] = caption;
  return captions;
}

struct LayoutCase {
  const char* what;
  unsigned dpi;
  bool asDesigned;
  Captions captions;
  PixelSize client;
  // Where some controls must end up, worked out by hand from the rule.
  std::map<ControlId, PixelRect> placed{};
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.what << " at " << c.dpi << " DPI"; }

PixelRect Stored(ControlId id) {
  const Bounds& b = FindControl(id).bounds;
  return {b.left, b.top, b.left + b.width, b.top + b.height};
}

PixelRect Scaled(ControlId id, unsigned dpi) {
  const Bounds& b = FindControl(id).bounds;
  const int left = ScaleToDpi(b.left, dpi);
  const int top = ScaleToDpi(b.top, dpi);
  return {left, top, left + ScaleToDpi(b.width, dpi), top + ScaleToDpi(b.height, dpi)};
}

PixelRect Moved(PixelRect r, int across, int down) {
  return {r.left + across, r.top + down, r.right + across, r.bottom + down};
}

bool Encloses(const PixelRect& outer, const PixelRect& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

bool Intersect(const PixelRect& a, const PixelRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

std::string Describe(const PixelRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + ".." + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

class FitLayoutTest : public testing::TestWithParam<LayoutCase> {};

// Whatever grew: every box at least its scaled size and place, holding its
// caption with the room its kind draws around it, inside its parent; boxes
// apart as stored stay apart, frames keep what they enclose.
TEST_P(FitLayoutTest, HoldsEveryCaptionAndRunsIntoNothing) {
  const LayoutCase& c = GetParam();
  const FittedLayout layout = FitLayout(StoredWindow(), StoredControls(), c.dpi, c.asDesigned, c.captions);
  EXPECT_EQ(layout.client, c.client) << "client " << layout.client.width << "x" << layout.client.height;
  for (const auto& [id, expected] : c.placed) {
    EXPECT_EQ(layout.rects.at(id), expected) << FindControl(id).name << " at " << Describe(layout.rects.at(id));
  }

  std::vector<const ControlSpec*> controls;
  for (const ControlSpec& control : StoredControls()) {
    if (control.kind != ControlKind::Timer) controls.push_back(&control);
  }
  EXPECT_EQ(layout.rects.size(), controls.size()) << "a place for every control but the timers";
  for (const ControlSpec* control : controls) {
    SCOPED_TRACE(std::string(control->name));
    const PixelRect rect = layout.rects.at(control->id);
    const PixelRect scaled = Scaled(control->id, c.dpi);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    EXPECT_TRUE(rect.left >= scaled.left && rect.top >= scaled.top) << "moved only on, to " << Describe(rect);
    if (c.asDesigned && !control->autoSize) {
      EXPECT_EQ(rect, Stored(control->id)) << "as stored";
    }
    if (!control->autoSize) {
      EXPECT_TRUE(width >= scaled.right - scaled.left && height >= scaled.bottom - scaled.top)
          << "at least its scaled size: " << Describe(rect);
    }
    if (const auto found = c.captions.find(control->id); found != c.captions.end() && !c.asDesigned) {
      const MeasuredCaption& caption = found->second;
      int room = caption.beside + caption.text.width;
      if (control->kind == ControlKind::GroupBox || control->kind == ControlKind::RadioGroup) {
        room += 2 * ScaleToDpi(8, c.dpi);  // the frame either side
      }
      if (!control->wordWrap) {
        EXPECT_GE(width, room) << "holds its caption across";
      }
      if (control->kind != ControlKind::GroupBox && control->kind != ControlKind::RadioGroup) {
        EXPECT_GE(height, caption.text.height) << "holds its caption down";
      }
    }
    const PixelRect parent = control->parent == frmMain1
                                 ? PixelRect{0, 0, layout.client.width, layout.client.height}
                                 : Moved(layout.rects.at(control->parent), -layout.rects.at(control->parent).left,
                                         -layout.rects.at(control->parent).top);
    EXPECT_TRUE(Encloses(parent, rect)) << Describe(rect) << " within its parent's " << Describe(parent);
    for (const ControlSpec* other : controls) {
      if (other == control || other->parent != control->parent) continue;
      const PixelRect otherRect = layout.rects.at(other->id);
      if (Encloses(Stored(control->id), Stored(other->id))) {
        EXPECT_TRUE(Encloses(rect, otherRect)) << "still encloses " << other->name;
      } else if (!control->autoSize && !other->autoSize && !Intersect(Stored(control->id), Stored(other->id))) {
        EXPECT_FALSE(Intersect(rect, otherRect))
            << Describe(rect) << " clear of " << other->name << " at " << Describe(otherRect);
      }
    }
  }
}

// The scaled stored client areas: 349x206 at 120 DPI is 436.25x257.5.
INSTANTIATE_TEST_SUITE_P(
    Measured, FitLayoutTest,
    testing::Values(LayoutCase{"Tahoma as designed: the stored table unchanged",
                               96,
                               true,
                               kTahomaAt96,
                               {349, 206},
                               {{lblMoveDelayShow1, {12, 44, 75, 57}}}},
                    LayoutCase{"Tahoma at 120 DPI at the drawn height", 120, false, kTahomaAt120, {436, 258}},
                    // "Automatic mousemovement..." wants 203 + 2 x 10 against 211: the
                    // group grows by 12 and pushes what lies right of it.
                    LayoutCase{"Tahoma at 120 DPI at the scaled height",
                               120,
                               false,
                               kTahomaAt120ScaledHeight,
                               {448, 258},
                               {{GroupBox1, {5, 5, 228, 251}},
                                {gbxClicking1, Moved(Scaled(gbxClicking1, 120), 12, 0)},
                                {Label1, Scaled(Label1, 120)},
                                {Label2, {237, 175, 438, 226}}}},
                    // 237 + 2 x 12 against 254.
                    LayoutCase{"Tahoma at 144 DPI",
                               144,
                               false,
                               kTahomaAt144,
                               {531, 309},
                               {{gbxClicking1, Moved(Scaled(gbxClicking1, 144), 7, 0)}}},
                    LayoutCase{"Tahoma at 192 DPI", 192, false, kTahomaAt192, {698, 412}},
                    // 172 + 2 x 8 against 169.
                    LayoutCase{"a wider face standing in at 96 DPI",
                               96,
                               false,
                               kSubstituteAt96,
                               {368, 206},
                               {{GroupBox1, {4, 4, 192, 201}}, {gbxClicking1, {195, 4, 364, 113}}}},
                    // A caption that runs into the box beside it pushes it and all in
                    // its band on, the stored gap of 3 kept; the window widens.
                    LayoutCase{"a group caption grown into its neighbour",
                               96,
                               false,
                               With(kTahomaAt96, GroupBox1, {{250, 13}, 0}),
                               {446, 206},
                               {{GroupBox1, {4, 4, 270, 201}},
                                {gbxClicking1, {273, 4, 442, 113}},
                                {Label1, {301, 120, 420, 131}},
                                {Label2, {277, 140, 438, 179}}}},
                    // A check box grown down into the frame below it: the frame and the
                    // buttons it encloses move down together, the group and the window
                    // grow to hold them.
                    LayoutCase{"a check box grown into the frame below",
                               96,
                               false,
                               With(kTahomaAt96, chkMoveOn1, {{48, 50}, 18}),
                               {349, 239},
                               {{chkMoveOn1, {12, 64, 109, 114}},
                                {rgMoveType1, {12, 141, 161, 218}},
                                {rbtSmallMove1, {20, 161, 153, 178}},
                                {rbtCircleMove1, {20, 193, 133, 210}},
                                {GroupBox1, {4, 4, 173, 234}}}},
                    // As designed the stored sizes stand, whatever the captions measure;
                    // a label sized to its text still takes its text's size.
                    LayoutCase{"as designed, captions measured wider",
                               96,
                               true,
                               kSubstituteAt96,
                               {349, 206},
                               {{lblMoveDelayShow1, {12, 44, 81, 57}}, {GroupBox1, {4, 4, 173, 201}}}}),
    [](const testing::TestParamInfo<LayoutCase>& info) {
      std::string name = info.param.what;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Without measured captions every box keeps its scaled place and size, and
// the client area is the stored one scaled.
TEST(FitLayout, WithoutCaptionsScalesTheStoredTable) {
  for (const unsigned dpi : {96u, 120u, 144u, 192u}) {
    SCOPED_TRACE(std::to_string(dpi) + " DPI");
    const FittedLayout layout = FitLayout(StoredWindow(), StoredControls(), dpi, false, {});
    EXPECT_EQ(layout.client, (PixelSize{ScaleToDpi(349, dpi), ScaleToDpi(206, dpi)}));
    for (const ControlSpec& control : StoredControls()) {
      if (control.kind == ControlKind::Timer) continue;
      EXPECT_EQ(layout.rects.at(control.id), Scaled(control.id, dpi)) << control.name;
    }
  }
}

struct ScaleCase {
  int design;
  unsigned dpi;
  int expected;
};

// Halves rounded away from zero, as MulDiv rounds.
TEST(FitLayout, ScalesAsTheSystemRounds) {
  const std::vector<ScaleCase> cases{{11, 96, 11},    {11, 120, 14},   {11, 144, 17}, {9, 120, 11},
                                     {349, 120, 436}, {206, 120, 258}, {1, 144, 2},   {0, 192, 0},
                                     {-11, 144, -17}, {-1, 144, -2},   {7, 168, 12},  {100000, 192, 200000}};
  for (const ScaleCase& c : cases) {
    EXPECT_EQ(ScaleToDpi(c.design, c.dpi), c.expected) << c.design << " at " << c.dpi << " DPI";
  }
}

}  // namespace
