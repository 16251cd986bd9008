#include "FitLayout.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace quiverly {

namespace {

constexpr unsigned kDesignDpi = 96;

// One direction of a rectangle, so that one rule serves across and down.
struct Axis {
  int PixelRect::*nearEdge;
  int PixelRect::*farEdge;
};
constexpr Axis kAcross{&PixelRect::left, &PixelRect::right};
constexpr Axis kDown{&PixelRect::top, &PixelRect::bottom};

// The narrowest margin of the stored table, a group's from the window's edge.
constexpr int kNarrowestMargin = 4;
// A group box's frame, either side of its caption.
constexpr int kFrameInset = 8;

struct Fitting {
  std::span<const ControlSpec> controls;
  unsigned dpi;
  std::map<ControlId, PixelRect> rects;

  [[nodiscard]] int Scale(int designPixels) const { return ScaleToDpi(designPixels, dpi); }

  // As an ungrown control is placed: position and size scaled apart.
  [[nodiscard]] PixelRect Scaled(const ControlSpec& control) const {
    const Bounds& b = control.bounds;
    const int left = Scale(b.left);
    const int top = Scale(b.top);
    return {left, top, left + Scale(b.width), top + Scale(b.height)};
  }

  // Grows `outer`'s far edge, keeping its near one, once something it holds
  // reaches `innerFar`, within its stored `margin` of that edge or within the
  // narrowest margin, whichever is less: as far again as `margin`. Whether it
  // grew.
  bool Hold(PixelRect& outer, int innerFar, int margin, const Axis& axis) const {
    if (innerFar <= outer.*axis.farEdge - std::min(margin, Scale(kNarrowestMargin))) return false;
    outer.*axis.farEdge = innerFar + margin;
    return true;
  }

  void Spread(ControlId parent, const Axis& axis, const Axis& across);

 private:
  using Siblings = std::vector<const ControlSpec*>;

  // `parent`'s drawn children, by their stored near edges along `axis`.
  [[nodiscard]] Siblings ChildrenAlong(ControlId parent, const Axis& axis) const;
  // Spreads a group's own children, then grows its frame to hold them.
  void FitGroup(const ControlSpec& group, const Axis& axis, const Axis& across);
  // Where `children[i]`'s near edge goes once those before it have moved.
  [[nodiscard]] int NearEdgeAfter(const Siblings& children, std::size_t i, const Axis& axis, const Axis& across) const;
  // Grows each frame among `children` to hold what it encloses; whether one grew.
  bool GrowFrames(const Siblings& children, const Axis& axis);
};

PixelRect StoredRect(const ControlSpec& control) {
  const Bounds& b = control.bounds;
  return {b.left, b.top, b.left + b.width, b.top + b.height};
}

bool Encloses(const PixelRect& outer, const PixelRect& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

bool Overlap(const PixelRect& a, const PixelRect& b, const Axis& axis) {
  return a.*axis.nearEdge < b.*axis.farEdge && b.*axis.nearEdge < a.*axis.farEdge;
}

void MoveTo(PixelRect& rect, int nearEdge, const Axis& axis) {
  rect.*axis.farEdge += nearEdge - rect.*axis.nearEdge;
  rect.*axis.nearEdge = nearEdge;
}

// Places `parent`'s children along `axis` once grown: a child that grows
// into a sibling lying apart beyond it (sharing its band `across`) pushes
// that sibling on, the stored gap kept; what a frame encloses moves with it;
// a frame, and a group box, grows once what it holds comes too near its
// edge, its stored margin kept. Siblings that overlap as stored are left as
// they are, and nothing moves that nothing overran. A label sized to its text
// neither pushes nor widens its group: its stored width is only the
// designer's measure, and its caption may run into the value beside it,
// whose text is right-aligned.
void Fitting::Spread(ControlId parent, const Axis& axis, const Axis& across) {
  const Siblings children = ChildrenAlong(parent, axis);
  for (const ControlSpec* child : children) {
    if (HasChildren(controls, child->id)) FitGroup(*child, axis, across);
  }
  // A frame that grows may overrun what lies beyond it: place again.
  do {
    for (std::size_t i = 0; i < children.size(); ++i) {
      MoveTo(rects.at(children[i]->id), NearEdgeAfter(children, i, axis, across), axis);
    }
  } while (GrowFrames(children, axis));
}

Fitting::Siblings Fitting::ChildrenAlong(ControlId parent, const Axis& axis) const {
  Siblings children;
  for (const ControlSpec& control : controls) {
    if (control.parent == parent && control.kind != ControlKind::Timer) children.push_back(&control);
  }
  std::ranges::stable_sort(children, {}, [&axis](const ControlSpec* c) { return StoredRect(*c).*axis.nearEdge; });
  return children;
}

void Fitting::FitGroup(const ControlSpec& group, const Axis& axis, const Axis& across) {
  Spread(group.id, axis, across);
  PixelRect& frame = rects.at(group.id);
  const PixelRect scaledGroup = Scaled(group);
  const int size = scaledGroup.*axis.farEdge - scaledGroup.*axis.nearEdge;
  for (const ControlSpec& child : controls) {
    if (child.parent != group.id || child.autoSize || child.kind == ControlKind::Timer) continue;
    const int margin = size - Scaled(child).*axis.farEdge;
    Hold(frame, frame.*axis.nearEdge + rects.at(child.id).*axis.farEdge, margin, axis);
  }
}

int Fitting::NearEdgeAfter(const Siblings& children, std::size_t i, const Axis& axis, const Axis& across) const {
  const PixelRect stored = StoredRect(*children[i]);
  const PixelRect scaled = Scaled(*children[i]);
  const PixelRect& rect = rects.at(children[i]->id);
  int at = scaled.*axis.nearEdge;
  for (std::size_t j = 0; j < i; ++j) {
    if (children[j]->autoSize) continue;
    const PixelRect before = StoredRect(*children[j]);
    const PixelRect beforeScaled = Scaled(*children[j]);
    const PixelRect& moved = rects.at(children[j]->id);
    if (Encloses(before, stored)) {
      // Inside a frame: moved as far as the frame moved.
      at = std::max(at, scaled.*axis.nearEdge + moved.*axis.nearEdge - beforeScaled.*axis.nearEdge);
    } else if (before.*axis.farEdge <= stored.*axis.nearEdge && Overlap(moved, rect, across) &&
               moved.*axis.farEdge > at) {
      // Overrun by a sibling before it in its band: pushed on, the scaled gap kept.
      at = moved.*axis.farEdge + scaled.*axis.nearEdge - beforeScaled.*axis.farEdge;
    }
  }
  return at;
}

bool Fitting::GrowFrames(const Siblings& children, const Axis& axis) {
  bool grew = false;
  for (const ControlSpec* frame : children) {
    for (const ControlSpec* inner : children) {
      if (inner == frame || !Encloses(StoredRect(*frame), StoredRect(*inner))) continue;
      const int margin = Scaled(*frame).*axis.farEdge - Scaled(*inner).*axis.farEdge;
      grew |= Hold(rects.at(frame->id), rects.at(inner->id).*axis.farEdge, margin, axis);
    }
  }
  return grew;
}

// The size `control` takes: the stored one scaled, grown where its caption
// as measured would not fit (a face the system put in for a missing one, at
// any resolution; other hinting at other sizes). A label sized to its text
// takes the text's size.
PixelSize SizeOf(const ControlSpec& control, const Fitting& fitting, bool asDesigned, const MeasuredCaption* caption) {
  const PixelRect scaled = fitting.Scaled(control);
  const PixelSize size{scaled.right - scaled.left, scaled.bottom - scaled.top};
  if (caption == nullptr) return size;
  const PixelSize text = caption->text;
  if (control.autoSize) return text;
  if (asDesigned) return size;
  PixelSize needed{};
  switch (control.kind) {
    case ControlKind::Label:
      needed = control.wordWrap ? PixelSize{0, text.height} : text;
      break;
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
      needed = {caption->beside + text.width, text.height};
      break;
    case ControlKind::GroupBox:
    case ControlKind::RadioGroup:
      needed = {text.width + 2 * fitting.Scale(kFrameInset), 0};
      break;
    case ControlKind::TrackBar:
    case ControlKind::Timer:
      break;
  }
  return {std::max(size.width, needed.width), std::max(size.height, needed.height)};
}

}  // namespace

int ScaleToDpi(int designPixels, unsigned dpi) {
  const std::int64_t product = std::int64_t{std::abs(designPixels)} * dpi;
  const auto rounded = static_cast<int>((product + kDesignDpi / 2) / kDesignDpi);
  return designPixels < 0 ? -rounded : rounded;
}

FittedLayout FitLayout(const WindowSpec& window, std::span<const ControlSpec> controls, unsigned dpi, bool asDesigned,
                       const std::map<ControlId, MeasuredCaption>& captions) {
  Fitting fitting{controls, dpi, {}};
  for (const ControlSpec& control : controls) {
    if (control.kind == ControlKind::Timer) continue;
    const auto found = captions.find(control.id);
    const PixelSize size = SizeOf(control, fitting, asDesigned, found == captions.end() ? nullptr : &found->second);
    const PixelRect scaled = fitting.Scaled(control);
    fitting.rects[control.id] = {scaled.left, scaled.top, scaled.left + size.width, scaled.top + size.height};
  }
  PixelRect client{0, 0, fitting.Scale(window.clientWidth), fitting.Scale(window.clientHeight)};
  const PixelRect storedClient = client;
  for (const auto& [axis, across] : {std::pair{kAcross, kDown}, std::pair{kDown, kAcross}}) {
    fitting.Spread(ControlId::frmMain1, axis, across);
    for (const ControlSpec& control : controls) {
      if (control.parent != ControlId::frmMain1 || control.kind == ControlKind::Timer) continue;
      const int margin = storedClient.*axis.farEdge - fitting.Scaled(control).*axis.farEdge;
      fitting.Hold(client, fitting.rects[control.id].*axis.farEdge, margin, axis);
    }
  }
  return {std::move(fitting.rects), {client.right, client.bottom}};
}

}  // namespace quiverly
