/*
 * Checks and converts JPEG data with libjpeg. ReadJPEGInfo walks the segments itself up to the
 * first frame header and throws for codings it rejects. JPEGToBaseline and DecodeJPEG call it
 * first, so libjpeg only sees data that passed. Both then run a Decompressor whose fatal errors,
 * including the scan limit from the progress monitor, longjmp back to a setjmp in the calling
 * function, which throws the formatted message as an EMediaError. JPEGToBaseline passes the file's
 * coefficients to a compressor writing into a vector; DecodeJPEG decodes rows into a bitmap.
 */
#include "media/jpeg.h"

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace quorral {

namespace {

std::string Where(const std::string& name) { return name + ": "; }

// C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning) lie in the same range but
// are not frame headers.
bool IsFrameMarker(int m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// libjpeg reports a fatal error by calling error_exit, which must not return:
// it jumps back to the frame that set the jump buffer, which then throws.
struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// The message is formatted into the JpegError before the jump, because after it only that buffer
// is read; the cast holds because pub is JpegError's first member.
void JpegErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  longjmp(e->jump, 1);
}
void JpegOutputMessage(j_common_ptr) {}  // warnings are not printed

// A file of thousands of tiny scans would take minutes to decode.
struct JpegProgress {
  jpeg_progress_mgr pub;
};
constexpr int kMaxScans = 1000;
// libjpeg calls this as it works; going past 1000 scans jumps back exactly as a fatal error does.
void JpegProgressMonitor(j_common_ptr cinfo) {
  if (cinfo->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
      auto* e = reinterpret_cast<JpegError*>(cinfo->err);
      std::snprintf(e->message, sizeof e->message, "more than %d scans", kMaxScans);
      longjmp(e->jump, 1);
    }
  }
}

// Output into a growing vector.
struct VectorDest {
  jpeg_destination_mgr pub;
  std::vector<uint8_t>* out;
};
void DestInit(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDest*>(c->dest);
  d->out->resize(65536);
  d->pub.next_output_byte = d->out->data();
  d->pub.free_in_buffer = d->out->size();
}
// Called when the buffer is full: the vector doubles and the new half is the free space, e.g.
// 65536 bytes grow to 131072 with 65536 free. A failed allocation is caught and raised through
// ERREXIT, so no C++ exception crosses libjpeg's C frames.
boolean DestEmpty(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDest*>(c->dest);
  size_t used = d->out->size();
  bool grown = true;
  try {
    d->out->resize(used * 2);
  } catch (...) {
    grown = false;
  }
  if (!grown) ERREXIT(c, JERR_OUT_OF_MEMORY);
  d->pub.next_output_byte = d->out->data() + used;
  d->pub.free_in_buffer = d->out->size() - used;
  return TRUE;
}
// Trims the vector to the bytes actually written.
void DestTerm(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDest*>(c->dest);
  d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

struct Decompressor {
  jpeg_decompress_struct d{};
  JpegError err{};
  JpegProgress progress{};
  bool made = false;
  // made keeps the destructor from destroying a struct that jpeg_create_decompress never set up.
  ~Decompressor() {
    if (made) jpeg_destroy_decompress(&d);
  }
  void Start(const uint8_t* data, size_t size) {
    d.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.output_message = JpegOutputMessage;
    jpeg_create_decompress(&d);
    made = true;
    d.mem->max_memory_to_use = 768L << 20;
    progress.pub.progress_monitor = JpegProgressMonitor;
    d.progress = &progress.pub;
    jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
  }
};

}  // namespace

TJPEGInfo ReadJPEGInfo(const uint8_t* p, size_t n, const std::string& name) {
  const std::string at = Where(name);
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) throw EMediaError(at + "not a JPEG file (no FF D8)");
  size_t i = 2;
  int adobeTransform = -1;
  for (;;) {
    // markers may be preceded by fill bytes FF
    if (i >= n || p[i] != 0xFF) throw EMediaError(at + "JPEG marker expected at byte " + std::to_string(i));
    while (i < n && p[i] == 0xFF) ++i;
    if (i >= n) throw EMediaError(at + "JPEG ends before its frame header");
    int m = p[i++];
    if (m == 0xD9 || m == 0xDA) throw EMediaError(at + "JPEG has no frame header");
    // TEM and the restart markers stand alone, with no length field.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // no length
    if (n - i < 2) throw EMediaError(at + "JPEG ends inside the marker at byte " + std::to_string(i - 2));
    size_t len = BE16(p + i);
    // The length counts its own two bytes, so it must be at least 2 and fit in what is left.
    if (len < 2 || len > n - i)
      throw EMediaError(at + "JPEG segment at byte " + std::to_string(i - 2) + " has a bad length " + std::to_string(len));
    const uint8_t* s = p + i + 2;
    size_t sl = len - 2;
    // The transform byte of an Adobe APP14 segment tells YCCK (2) from CMYK in the error below.
    if (m == 0xEE && sl >= 12 && std::memcmp(s, "Adobe", 5) == 0) adobeTransform = s[11];
    if (IsFrameMarker(m)) {
      if (sl < 6) throw EMediaError(at + "JPEG frame header too short");
      TJPEGInfo info;
      info.FrameMarker = m;
      info.Precision = s[0];
      info.Height = BE16(s + 1);
      info.Width = BE16(s + 3);
      info.Components = s[5];
      info.Progressive = m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
      info.Arithmetic = m >= 0xC9;
      // The checks run lossless, hierarchical, arithmetic, precision, then components, so each
      // file is refused for the first reason that matches.
      if (m == 0xC3 || m == 0xC7 || m == 0xCB || m == 0xCF) throw EMediaError(at + "lossless JPEG not supported");
      if ((m >= 0xC5 && m <= 0xC7) || m >= 0xCD) throw EMediaError(at + "hierarchical JPEG not supported");
      if (info.Arithmetic) throw EMediaError(at + "arithmetic-coded JPEG not supported");
      if (info.Precision != 8) throw EMediaError(at + std::to_string(info.Precision) + "-bit JPEG not supported");
      if (info.Components == 4)
        throw EMediaError(at + (adobeTransform == 2 ? "YCCK" : "CMYK") + std::string(" JPEG not supported"));
      if (info.Components != 1 && info.Components != 3)
        throw EMediaError(at + "JPEG with " + std::to_string(info.Components) + " components not supported");
      if (info.Width == 0 || info.Height == 0) throw EMediaError(at + "JPEG without a size in its frame header");
      // The product is taken in 64 bits so large dimensions cannot overflow before the comparison.
      if (uint64_t(info.Width) * uint64_t(info.Height) > TBMPReader::kMaxPixels)
        throw EMediaError(at + "image too large (" + std::to_string(info.Width) + "x" + std::to_string(info.Height) + ")");
      return info;
    }
    i += len;
  }
}

std::vector<uint8_t> JPEGToBaseline(const uint8_t* data, size_t size, const std::string& name) {
  const std::string at = Where(name);
  ReadJPEGInfo(data, size, name);
  std::vector<uint8_t> out;
  Decompressor src;
  jpeg_compress_struct dst{};
  bool dstMade = false;
  VectorDest dest{};
  struct DstGuard {
    jpeg_compress_struct* c;
    bool* made;
    ~DstGuard() {
      if (*made) jpeg_destroy_compress(c);
    }
  } guard{&dst, &dstMade};
  // The jump target is set before any libjpeg call; on a jump, the throw unwinds guard and src,
  // which destroy whichever structs were created.
  if (setjmp(src.err.jump)) throw EMediaError(at + "JPEG: " + src.err.message);
  src.Start(data, size);
  jpeg_read_header(&src.d, TRUE);
  jvirt_barray_ptr* coef = jpeg_read_coefficients(&src.d);
  dst.err = &src.err.pub;  // one error record: both jump back here
  jpeg_create_compress(&dst);
  dstMade = true;
  // Copies quantization tables, sampling and component layout; no progression is requested, so the
  // coefficients are written as a sequential scan.
  jpeg_copy_critical_parameters(&src.d, &dst);
  dst.optimize_coding = TRUE;  // tables fitted to the image: smaller, same pixels
  dest.pub.init_destination = DestInit;
  dest.pub.empty_output_buffer = DestEmpty;
  dest.pub.term_destination = DestTerm;
  dest.out = &out;
  dst.dest = &dest.pub;
  jpeg_write_coefficients(&dst, coef);
  // The compressor finishes first because the coefficient arrays live in the decompressor's
  // memory.
  jpeg_finish_compress(&dst);
  jpeg_finish_decompress(&src.d);
  return out;
}

void DecodeJPEG(const uint8_t* data, size_t size, const std::string& name, TBMPReader& out) {
  const std::string at = Where(name);
  TJPEGInfo info = ReadJPEGInfo(data, size, name);
  Decompressor src;
  if (setjmp(src.err.jump)) throw EMediaError(at + "JPEG: " + src.err.message);
  src.Start(data, size);
  jpeg_read_header(&src.d, TRUE);
  // libjpeg-turbo's BGR order matches the bitmap's 24-bit rows; grayscale input is expanded to it
  // as well.
  src.d.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&src.d);
  // The negative height asks for a top-down bitmap, so libjpeg's scanline k goes straight into
  // Row(k).
  out.SetSize(int(src.d.output_width), -int(src.d.output_height), 24);
  while (src.d.output_scanline < src.d.output_height) {
    JSAMPROW row = out.Row(int(src.d.output_scanline));
    jpeg_read_scanlines(&src.d, &row, 1);
  }
  jpeg_finish_decompress(&src.d);
  (void)info;
}

}  // namespace quorral
