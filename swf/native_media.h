// Media blocks as files that viewers and players open (JPEG, PNG, GIF, MP3,
// WAV, FLV) and back. Each form comes back to the exact bytes of the tag; what a
// standard file cannot hold is returned as a short attribute value, and a
// block that cannot come back exactly is refused (the caller keeps it as it is).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "swf/xml.h"

namespace quorral {

class TXMLReadWriteSettings;

// ".jpg", ".png" or ".gif" for an image block the tag holds (the bytes of its
// image field as in the file), with the file to write in `file` and in
// `joins` where the pairs of end and start markers inside it go back (empty
// when none); "" when the block is none of these.
std::string ImageBlockToFile(const uint8_t* block, size_t size, std::vector<uint8_t>& file, std::string& joins);
// The tag's image block again from the file and `joins`.
void ImageBlockFromFile(const std::vector<uint8_t>& file, const std::string& joins, std::vector<uint8_t>& block);

// A lossless bitmap's zlib data as a PNG. `level` is the zlib level that
// gives the data back exactly. False when no level does, or when the pixels
// hold what a PNG would lose (padding, premultiplied colours that do not come
// back, a 15-bit pixel's top bit).
struct TLosslessBitmap {
  uint8_t Format = 5;  // 3 colour-mapped, 4 15-bit, 5 32-bit
  uint16_t Width = 0, Height = 0;
  uint8_t ColorTableSize = 0;  // entries - 1, format 3
  bool Alpha = false;          // DefineBitsLossless2
  uint8_t Unused = 0;          // the unused first byte of 24-bit pixels (0 or 255 as tools write it)
};
// Sets `image.Unused` from the pixels (all the same, else false).
bool LosslessToPng(TLosslessBitmap& image, const uint8_t* zdata, size_t size, std::vector<uint8_t>& png, int& level);
// Any PNG to the zlib data of a lossless bitmap, compressed at `level`:
// format, size and colour table follow the file. Throws when it is no PNG.
void LosslessFromPng(const std::vector<uint8_t>& png, int level, TLosslessBitmap& image, std::vector<uint8_t>& zdata);

// An 8-bit plane (the zlib alpha data of a JPEG with alpha) as a grey PNG.
bool AlphaToPng(const uint8_t* zdata, size_t size, int width, int height, std::vector<uint8_t>& png, int& level);
void AlphaFromPng(const std::vector<uint8_t>& png, int level, int width, int height, std::vector<uint8_t>& zdata);
// Width and height from a JPEG's frame header; false when it has none.
bool JpegSize(const uint8_t* data, size_t size, int& width, int& height);

// A DefineBits image (a .jpg from ImageBlockToFile) with the movie's
// JPEGTables body put in after its start marker, so that it opens alone.
// False when the tables are neither empty nor one list of marker segments.
bool MergeJpegTables(const uint8_t* tables, size_t size, std::vector<uint8_t>& image);
// The image again: the tables taken out where the file starts with them (an
// edited file that brings its own tables stays whole).
void SplitJpegTables(const uint8_t* tables, size_t size, std::vector<uint8_t>& file);

// Uncompressed samples in a RIFF WAVE file and back (the data chunk only).
void PcmToWav(const uint8_t* data, size_t size, int rate, int bits, int channels, std::vector<uint8_t>& wav);
// The samples of a WAVE file, with its rate, sample width and channels.
void PcmFromWav(const std::vector<uint8_t>& wav, std::vector<uint8_t>& data, int& rate, int& bits, int& channels);
// Where the samples of a WAVE file lie in it (a cut file: as far as it goes).
void WavSamples(const uint8_t* wav, size_t size, int& rate, int& bits, int& channels, size_t& offset, size_t& length);
// The rate code (0..3) of samples a movie plays; throws EDecodeError saying
// what a movie plays for any others.
uint8_t PlayableSoundRate(int rate, int bits, int channels);
extern const int kPlayableRates[4];  // Hz by rate code

// The frames of one video stream as an FLV file: the header, "onMetaData",
// one video tag per frame. Each tag holds the frame as the movie has it with
// what FLV adds before it (the frame-type byte, VP6's size adjustment).
class TFlvWriter {
public:
  // The codecs whose frames an FLV file holds this way: H.263, screen
  // video 1 and 2, VP6 with and without alpha.
  static bool Holds(int codec);
  TFlvWriter(int codec, int width, int height, double fps);
  // False when the frame would not come back from the file: a screen video
  // frame that does not start with its own frame-type byte.
  bool Add(const uint8_t* frame, size_t size, uint16_t frameNum);
  size_t Frames() const { return frames_; }
  // The file; the writer is done with it then.
  std::vector<uint8_t>& Finish();

private:
  std::vector<uint8_t> file_;
  int codec_;
  double fps_;
  size_t frames_ = 0, durationAt_ = 0;
  uint32_t lastTime_ = 0;
  uint8_t adjust_ = 0;
};

// The frames of an FLV file's video tags as the movie keeps them, and their
// codec (every tag's must be the same). Throws EDecodeError for what is no
// FLV file or holds video a movie does not carry so.
struct TFlvFrames {
  int Codec = 0;
  std::vector<std::pair<size_t, size_t>> Frames;  // offset and size in the file
  // The picture size: "width" and "height" of onMetaData where it has them
  // (a player shows that size), else the first frame's header; -1 when
  // neither says.
  int Width = -1, Height = -1;
};
TFlvFrames FlvFrames(const uint8_t* file, size_t size);

// Native media that one file holds for many tags, per document: a video
// stream's frames (.flv), a sound stream's samples (.wav), and the JPEG
// tables that DefineBits images are merged with. Writing gathers them and
// writes the files once the tags are all written; reading hands them out.
class TMediaStreams {
public:
  double FrameRate = 0;  // the movie's, for the FLV timestamps
  // The last JPEGTables body, as written (writing and reading alike).
  bool HasJpegTables = false;
  std::vector<uint8_t> JpegTables;

  // ---- writing
  // A stream whose frames an FLV file will hold, in place of any before with its id.
  void StartVideo(XmlNode node, uint16_t id, int codec, int width, int height, uint16_t numFrames);
  // The frame into its stream's file, with "FileFrame" on its element; false
  // when it has no such stream or the file would not give it back.
  bool AddVideoFrame(XmlNode node, uint16_t id, uint16_t frameNum, const uint8_t* data, size_t size);
  // The stream of the timeline the head's element is in, from here on: PCM
  // samples of the format given, or (`pcm` false) none that goes to a file.
  void StartSound(XmlNode head, bool pcm, int rate, int bits, int channels);
  // The block into its timeline's stream, with "FileSamples" on its element;
  // false when there is none or the block is no whole number of samples.
  bool AddSoundBlock(XmlNode node, const uint8_t* data, size_t size);
  // Writes the gathered files and names them on their elements.
  void FinishSave(TXMLReadWriteSettings& settings);

  // ---- reading
  // The head's or stream's file: samples or frames that its blocks take.
  // A video file decides the stream's codec and picture size; and its frame
  // count, unless it holds as many frames as when it was written (then the
  // document's count stands, which may differ: frames kept as they are).
  void ReadVideo(XmlNode node, uint16_t id, TXMLReadWriteSettings& settings, uint8_t& codec, uint16_t& width,
                 uint16_t& height, uint16_t& numFrames);
  void ReadSound(XmlNode head, TXMLReadWriteSettings& settings, uint8_t& rateCode, bool& is16, bool& stereo);
  // The bytes an element with "FileFrame" or "FileSamples" takes; they stay
  // valid while the document's blocks do when `stable`.
  const uint8_t* VideoFrame(XmlNode node, uint16_t id, size_t& size, bool& stable);
  const uint8_t* SoundBlock(XmlNode node, size_t& size, bool& stable);
  // What was read and left unused (samples after the last block, frames
  // after the last one a frame element names).
  std::vector<std::string> FinishRead() const;

private:
  struct TVideo {
    XmlNode Node;
    std::unique_ptr<TFlvWriter> Flv;
    size_t Kept = 0;  // frames that stayed in their own files
    uint16_t NumFrames = 0;  // the stream's
    // reading
    std::string File;
    std::vector<uint8_t> Own;
    const uint8_t* Data = nullptr;
    bool Stable = false;
    TFlvFrames Frames;
    size_t Used = 0;  // frames up to the last one named
  };
  struct TSound {
    XmlNode Head;
    int Rate = 0, Bits = 0, Channels = 0;
    std::vector<uint8_t> Samples;
    std::vector<XmlNode> Kept;  // blocks that stayed in their own files
    // reading
    std::string File;
    std::vector<uint8_t> Own;
    const uint8_t* Data = nullptr;
    size_t Size = 0, At = 0;
    bool Stable = false;
  };
  std::vector<std::unique_ptr<TVideo>> videos_;
  std::map<uint16_t, TVideo*> videoById_;
  std::vector<std::unique_ptr<TSound>> sounds_;
  std::map<XmlNode, TSound*> soundByTimeline_;
};

}  // namespace quorral
