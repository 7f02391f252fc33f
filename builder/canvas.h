// The drawing canvas: Windows metafile drawing turned into movie objects.
// Drawing operations are recorded as EMF records; a recording, or an EMF or
// WMF file, is played through our own device context (map modes, world
// transform, saved states, paths, objects) into shapes, images and clip
// sprites nested in sprites of the canvas.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "builder/display.h"
#include "media/metafile.h"

namespace quorral {

class TFlashCanvas;

// A sprite the canvas made: 0 content, 1 canvas root, 2 clip container, 3 mask.
class TFSpriteCanvas : public TFlashSprite {
public:
  TFSpriteCanvas(TFlashMovie* movie, uint8_t kind) : TFlashSprite(movie), Kind(kind) {}
  uint8_t Kind;
  TFSpriteCanvas* Parent = nullptr;
  TFlashPlaceObject* Placement = nullptr;
};

enum : uint32_t {
  // Records no vector form exists for are cut out of a raster of the
  // drawing (not built: such records are reported instead).
  coRasterizeUnsupported = 1,
  coFrameSizedRaster = 2,
  // Mask idioms of metafiles with EMF+ comments.
  coEmfPlusMasks = 4,
  // Consecutive plain shapes of one sprite become layers of one shape: a
  // movie holds at most 65535 characters, and players draw fewer faster.
  coMergeShapes = 8,
};

class TFlashCanvas : public TEmfWriter {
public:
  explicit TFlashCanvas(TFlashMovie* movie);
  ~TFlashCanvas();

  TFlashMovie* Movie;
  uint32_t Options = coRasterizeUnsupported | coMergeShapes;

  // Drops the recording and the result; a new recording of the movie's size.
  void Reset();
  // Converts what was drawn since Reset (when it draws anything) into the result.
  void ConvertRecording();
  // Plays a metafile into the result. `rect` is in pixels; with `fit` and a
  // rectangle with a size the drawing fills it, else it keeps its own size
  // (the header's frame at 96 dpi) with its corner at the rectangle's.
  void DrawMetafile(double left, double top, double right, double bottom, const TMetafile& metafile, bool fit);
  void DrawMetafileFile(double left, double top, double right, double bottom, const std::string& fileName, bool fit);
  // Closes the result sprite and places it at `depth` in `sprite` (the movie
  // without one); with `drop` the next drawing starts a new result. Null
  // when nothing was drawn.
  TFlashPlaceObject* PlaceResult(uint16_t depth, bool drop = true, TFlashSprite* sprite = nullptr);
  // Forgets what was converted and not placed yet (a failed element).
  void Discard();
  // True when the metafile holds no drawing record.
  static bool IsEmpty(const TMetafile& metafile);
  // The outermost sprite once something was converted and placed.
  TFSpriteCanvas* ResultSprite() const { return resultSprite_; }
  // Records converted, and those that were not (by kind), in the last play.
  size_t ConvertedRecords() const { return converted_; }
  const std::map<std::string, int>& Unconverted() const { return unconverted_; }
  const std::map<std::string, int>& Unreadable() const { return unreadable_; }

  struct TNode;

private:
  friend class TCanvasPlayer;
  void Play(const TMetafile& metafile, double left, double top, double scaleX, double scaleY, bool fitted,
            double fitW, double fitH);
  TFSpriteCanvas* Materialize(TNode& node, uint8_t kind);

  std::unique_ptr<TNode> root_;  // the result being gathered
  TFSpriteCanvas* resultSprite_ = nullptr;
  size_t converted_ = 0;
  std::map<std::string, int> unconverted_, unreadable_;
};

}  // namespace quorral
