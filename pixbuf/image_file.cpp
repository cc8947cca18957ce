// PNG through libpng's full API, JPEG through libjpeg(-turbo), EXIF through
// libexif. Both libraries report errors with longjmp, so the code between a
// setjmp and its longjmp is plain C: the setjmp sits alone in a small Run*
// function and every resource lives in a state struct that the caller frees
// afterwards, whichever way the body ended.
#include "pixbuf/image_file.h"

#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>  // after <cstdio>: it needs FILE
#include <jerror.h>

#ifdef NARVOLEN_HAVE_EXIF
#include <libexif/exif-data.h>
#endif

namespace narvolen {

void SetSystemError(char* message, int* error, int code) {
  std::snprintf(message, kImageMessageSize, "%s", std::strerror(code));
  if (error != nullptr) *error = code;
}

namespace {

void SetMessage(char* message, const char* text) {
  std::snprintf(message, kImageMessageSize, "%s", text);
}

bool IsPng(const uint8_t* bytes, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return size >= 8 && std::memcmp(bytes, kSignature, 8) == 0;
}

bool IsJpeg(const uint8_t* bytes, size_t size) {
  return size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// The size limits that hold for every decoded image.
bool CheckDecodedSize(const ImageInfo& info, char* message) {
  if (info.width == 0 || info.height == 0) {
    SetMessage(message, "image has no pixels");
    return false;
  }
  if (!ImageBytesFit(info.width, info.height)) {
    std::snprintf(message, kImageMessageSize, "%u x %u pixels exceed %llu bytes",
                  static_cast<unsigned>(info.width), static_cast<unsigned>(info.height),
                  static_cast<unsigned long long>(kMaxImageBytes));
    return false;
  }
  return true;
}

// ---- PNG reading -------------------------------------------------------------

struct PngReader {
  const uint8_t* bytes;
  size_t size;
  size_t at;
  bool truncated;
  png_structp png;
  png_infop info;
  ImageInfo* image;
  uint8_t* pixels;  // null: the header only
  char text[kImageMessageSize];  // libpng's error
};

void PngError(png_structp png, png_const_charp text) {
  PngReader* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  SetMessage(reader->text, text);
  png_longjmp(png, 1);
}

// Warnings are about ancillary chunks (a bad profile, a bad CRC on text),
// which the pixels do not depend on.
void PngWarning(png_structp, png_const_charp) {}

void PngReadBytes(png_structp png, png_bytep out, size_t count) {
  PngReader* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  if (count > reader->size - reader->at) {
    reader->truncated = true;
    png_error(png, "Read Error");
  }
  std::memcpy(out, reader->bytes + reader->at, count);
  reader->at += count;
}

// The file's channels as ImageInfo counts them: a palette is RGB, and a
// transparent colour adds alpha.
int PngChannels(int colourType, bool transparency) {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY: return transparency ? 2 : 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return transparency ? 4 : 3;  // RGB, palette
  }
}

void PngReadBody(PngReader* reader) {
  png_structp png = reader->png;
  png_infop info = reader->info;
  png_set_read_fn(png, reader, PngReadBytes);
  // Our own size check speaks for large images, not libpng's default limit.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Random bytes rarely carry a right CRC: check the decoder past it.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#endif
  png_read_info(png, info);
  png_uint_32 width, height;
  int depth, colourType, interlace;
  png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  ImageInfo* image = reader->image;
  image->width = width;
  image->height = height;
  image->channels = PngChannels(colourType, transparency);
  image->depth = depth;
  image->orientation = 1;
  if (reader->pixels == nullptr) return;

  // Everything to 8-bit RGBA, values as stored.
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparency) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if ((colourType & PNG_COLOR_MASK_ALPHA) == 0 && !transparency) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t stride = static_cast<size_t>(width) * 4;
  if (png_get_rowbytes(png, info) != stride) png_error(png, "unexpected row size after conversion");
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, reader->pixels + y * stride, nullptr);
  png_read_end(png, nullptr);
}

bool RunPngRead(PngReader* reader) {
  if (setjmp(png_jmpbuf(reader->png))) return false;
  PngReadBody(reader);
  return true;
}

bool ReadPng(const uint8_t* bytes, size_t size, ImageInfo* image, uint8_t* pixels, char* message) {
  PngReader reader;
  std::memset(&reader, 0, sizeof reader);
  reader.bytes = bytes;
  reader.size = size;
  reader.image = image;
  reader.pixels = pixels;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, PngError, PngWarning);
  reader.info = reader.png ? png_create_info_struct(reader.png) : nullptr;
  if (reader.info == nullptr) {
    png_destroy_read_struct(&reader.png, nullptr, nullptr);
    SetMessage(message, "out of memory");
    return false;
  }
  const bool ok = RunPngRead(&reader);
  png_destroy_read_struct(&reader.png, &reader.info, nullptr);
  if (!ok) {
    if (reader.truncated) {
      SetMessage(message, "truncated PNG file");
    } else {
      std::snprintf(message, kImageMessageSize, "bad PNG file (libpng: %s)", reader.text);
    }
  }
  return ok;
}

// ---- JPEG reading ------------------------------------------------------------

struct JpegErrors {
  jpeg_error_mgr manager;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
  char warning[JMSG_LENGTH_MAX];  // the first warning, or the first that damaged pixels
  bool scanning;     // the first SOS has been read
  bool readDamaged;  // damaged data is decoded as far as libjpeg can, not refused
  bool damaged;      // it was
};

[[noreturn]] void JpegFail(j_common_ptr codec) {
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(codec->err);
  (*codec->err->format_message)(codec, errors->text);
  longjmp(errors->jump, 1);
}

// The warnings after which libjpeg still delivers every pixel as stored:
// bytes skipped on the way to a marker while the header is read, a JFIF
// version newer than 1.x, SOS parameters that a sequential file ignores, an
// Adobe colour transform code it does not know (it then takes the JPEG
// default, YCbCr) and an ICC profile it cannot piece together (which is
// never applied here). Bytes skipped once a scan has begun are another
// matter: the entropy decoder stopped before its data did (at an RSTn, at
// EOI or at the next scan's markers), which is what a damaged scan does.
bool LosesNoPixels(const JpegErrors& errors) {
  switch (errors.manager.msg_code) {
    case JWRN_EXTRANEOUS_DATA:
      return !errors.scanning;
    case JWRN_JFIF_MAJOR:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_ADOBE_XFORM:
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
    case JWRN_BOGUS_ICC:
#endif
      return true;
    default:
      return false;
  }
}

// Every other warning means damaged data (a truncated file, a corrupt
// entropy stream): libjpeg would go on with made-up pixels, so it fails the
// read unless the caller asked for them. Trace messages (level 0 and up, an
// unknown APPn marker among them) say nothing about the data.
void JpegMessage(j_common_ptr codec, int level) {
  if (level >= 0) return;
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(codec->err);
  if (LosesNoPixels(*errors)) {
    if (errors->warning[0] == '\0') (*codec->err->format_message)(codec, errors->warning);
    return;
  }
  if (!errors->readDamaged) JpegFail(codec);
  if (!errors->damaged) (*codec->err->format_message)(codec, errors->warning);
  errors->damaged = true;
}

// A progressive file can hold any number of scans, each a pass over the
// whole image: far more than any encoder writes is an attack on our time.
constexpr int kMaxJpegScans = 1000;

void JpegProgress(j_common_ptr codec) {
  j_decompress_ptr decoder = reinterpret_cast<j_decompress_ptr>(codec);
  if (decoder->input_scan_number > kMaxJpegScans) {
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(codec->err);
    std::snprintf(errors->text, sizeof errors->text, "more than %d scans", kMaxJpegScans);
    errors->manager.msg_code = 0;
    longjmp(errors->jump, 1);
  }
}

// The EXIF orientation (1 to 8) in the first APP1 "Exif" marker, 1 when
// there is none.
int ExifOrientation(j_decompress_ptr decoder) {
#ifdef NARVOLEN_HAVE_EXIF
  for (jpeg_saved_marker_ptr marker = decoder->marker_list; marker; marker = marker->next) {
    if (marker->marker != JPEG_APP0 + 1 || marker->data_length < 6 ||
        std::memcmp(marker->data, "Exif\0\0", 6) != 0)
      continue;
    ExifData* exif = exif_data_new_from_data(marker->data, marker->data_length);
    if (exif == nullptr) return 1;
    int value = 1;
    ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 &&
        entry->size >= 2)
      value = exif_get_short(entry->data, exif_data_get_byte_order(exif));
    exif_data_unref(exif);
    return value >= 1 && value <= 8 ? value : 1;
  }
#else
  (void)decoder;
#endif
  return 1;
}

struct JpegReader {
  jpeg_decompress_struct decoder;
  JpegErrors errors;
  jpeg_progress_mgr progress;
  ImageInfo* image;
  uint8_t* pixels;   // null: the header only
  uint8_t* stored;   // the pixels as stored, before a reorientation
  const char* refusal;  // why a readable file is refused
};

// Copies the stored w x h pixels to `out` in the orientation's order: out
// pixel (x, y) is stored pixel base + x * dx + y * dy. Steps can be
// negative, so every index is a ptrdiff_t: an unsigned factor would turn a
// negative step into a huge unsigned offset.
void Reorient(const uint32_t* stored, uint32_t w, uint32_t h, int orientation, uint32_t* out) {
  const ptrdiff_t W = w, H = h, last = W - 1, bottom = (H - 1) * W;
  struct Walk { ptrdiff_t base, dx, dy; };
  const Walk walks[9] = {{}, {0, 1, W}, {last, -1, W}, {last + bottom, -1, -W}, {bottom, 1, -W},
                         {0, W, 1}, {bottom, -W, 1}, {last + bottom, -W, -1}, {last, W, -1}};
  const Walk walk = walks[orientation];
  const bool turned = orientation >= 5;
  const ptrdiff_t outW = turned ? H : W, outH = turned ? W : H;
  for (ptrdiff_t y = 0; y < outH; ++y) {
    const uint32_t* in = stored + walk.base + y * walk.dy;
    for (ptrdiff_t x = 0; x < outW; ++x) *out++ = in[x * walk.dx];
  }
}

// CMYK as libjpeg delivers it from the files that print workflows write
// (Adobe's, with every sample inverted: 255 is no ink) to r, g, b, 255 in
// place: red is the light that cyan and black both let through, c * k / 255
// rounded, and so on.
void CmykToRgb(uint8_t* pixels, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i, pixels += 4) {
    const unsigned k = pixels[3];
    for (int c = 0; c < 3; ++c) pixels[c] = static_cast<uint8_t>((pixels[c] * k + 127) / 255);
    pixels[3] = 255;
  }
}

void JpegReadBody(JpegReader* reader, const uint8_t* bytes, size_t size) {
  j_decompress_ptr decoder = &reader->decoder;
  jpeg_create_decompress(decoder);
  decoder->progress = &reader->progress;
  jpeg_mem_src(decoder, bytes, static_cast<unsigned long>(size));
  jpeg_save_markers(decoder, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(decoder, TRUE);
  reader->errors.scanning = true;
  const bool cmyk = decoder->jpeg_color_space == JCS_CMYK || decoder->jpeg_color_space == JCS_YCCK;
  ImageInfo* image = reader->image;
  const int orientation = ExifOrientation(decoder);
  const bool turned = orientation >= 5;
  const uint32_t width = decoder->image_width, height = decoder->image_height;
  image->width = turned ? height : width;
  image->height = turned ? width : height;
  image->channels = decoder->jpeg_color_space == JCS_GRAYSCALE ? 1 : 3;  // CMYK loads as RGB
  image->depth = decoder->data_precision;
  image->orientation = orientation;
  if (reader->pixels == nullptr) return;

  // libjpeg-turbo writes grey and colour alike as r, g, b, 255; CMYK (and
  // YCCK, which it turns into CMYK) comes as c, m, y, k, made RGB below.
  decoder->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(decoder);
  if (decoder->output_width != width || decoder->output_height != height ||
      decoder->output_components != 4) {
    reader->refusal = "unexpected JPEG output size";
    return;
  }
  uint8_t* target = reader->pixels;
  if (orientation != 1) {
    reader->stored = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(width) * height * 4));
    if (reader->stored == nullptr) {
      reader->refusal = "out of memory";
      return;
    }
    target = reader->stored;
  }
  const size_t stride = static_cast<size_t>(width) * 4;
  while (decoder->output_scanline < height) {
    JSAMPROW row = target + decoder->output_scanline * stride;
    if (jpeg_read_scanlines(decoder, &row, 1) == 1 && cmyk) CmykToRgb(row, width);
  }
  jpeg_finish_decompress(decoder);
  if (orientation != 1)
    Reorient(reinterpret_cast<const uint32_t*>(reader->stored), width, height, orientation,
             reinterpret_cast<uint32_t*>(reader->pixels));
}

bool RunJpegRead(JpegReader* reader, const uint8_t* bytes, size_t size) {
  if (setjmp(reader->errors.jump)) return false;
  JpegReadBody(reader, bytes, size);
  return true;
}

bool ReadJpeg(const uint8_t* bytes, size_t size, ImageInfo* image, uint8_t* pixels, char* message,
              DecodeNotes* notes) {
  JpegReader* reader = static_cast<JpegReader*>(std::calloc(1, sizeof(JpegReader)));
  if (reader == nullptr) {
    SetMessage(message, "out of memory");
    return false;
  }
  reader->decoder.err = jpeg_std_error(&reader->errors.manager);
  reader->errors.manager.error_exit = JpegFail;
  reader->errors.manager.emit_message = JpegMessage;
  reader->progress.progress_monitor = JpegProgress;
  reader->image = image;
  reader->pixels = pixels;
  reader->errors.readDamaged = notes != nullptr && notes->readDamaged;
  bool ok = RunJpegRead(reader, bytes, size);
  if (!ok) {
    std::snprintf(message, kImageMessageSize, "%s JPEG file (libjpeg: %s)",
                  reader->errors.manager.msg_code == JWRN_JPEG_EOF ? "truncated" : "bad",
                  reader->errors.text);
  } else if (reader->refusal != nullptr) {
    SetMessage(message, reader->refusal);
    ok = false;
  } else if (notes != nullptr) {
    SetMessage(notes->warning, reader->errors.warning);
    notes->damaged = reader->errors.damaged;
  }
  jpeg_destroy_decompress(&reader->decoder);
  std::free(reader->stored);
  std::free(reader);
  return ok;
}

bool ReadAny(const uint8_t* bytes, size_t size, ImageInfo* image, uint8_t* pixels, char* message,
             DecodeNotes* notes = nullptr) {
  if (notes != nullptr) {
    notes->warning[0] = '\0';
    notes->damaged = false;
  }
  ImageFormat format;
  if (!DetectFormat(bytes, size, &format, message)) return false;
  if (format == ImageFormat::kPng) return ReadPng(bytes, size, image, pixels, message);
  return ReadJpeg(bytes, size, image, pixels, message, notes);
}

// ---- Writing -----------------------------------------------------------------

// Buffered writes to a file descriptor that keep the first errno.
struct Sink {
  int fd;
  int error;
  const SaveHooks* hooks;  // null: none
  size_t used;
  uint8_t buffer[1 << 16];
};

bool WriteAll(Sink* sink, const uint8_t* bytes, size_t count) {
  while (count > 0 && sink->error == 0) {
    // The caller's word that a stop came abandons the save.
    if (sink->hooks != nullptr && sink->hooks->stopped != nullptr && sink->hooks->stopped(sink->hooks->context)) {
      sink->error = EINTR;
      break;
    }
    const ssize_t wrote = write(sink->fd, bytes, count);
    if (wrote < 0) {
      if (errno != EINTR) sink->error = errno;
      continue;
    }
    bytes += wrote;
    count -= static_cast<size_t>(wrote);
  }
  return sink->error == 0;
}

bool Flush(Sink* sink) {
  const size_t used = sink->used;
  sink->used = 0;
  return WriteAll(sink, sink->buffer, used);
}

bool Put(Sink* sink, const uint8_t* bytes, size_t count) {
  if (sink->used + count > sizeof sink->buffer && !Flush(sink)) return false;
  if (count > sizeof sink->buffer) return WriteAll(sink, bytes, count);
  std::memcpy(sink->buffer + sink->used, bytes, count);
  sink->used += count;
  return true;
}

// Picks the bytes of `channels` from `count` words: byte 0 for grey, bytes 0
// and 3 for grey and alpha, bytes 0 to 2 for RGB, all four for RGBA.
void CollapseWords(const uint8_t* words, size_t count, int channels, uint8_t* out) {
  static const int kBytes[5][4] = {{}, {0}, {0, 3}, {0, 1, 2}, {0, 1, 2, 3}};
  for (size_t i = 0; i < count; ++i)
    for (int k = 0; k < channels; ++k) out[i * channels + k] = words[i * 4 + kBytes[channels][k]];
}

struct Picture {
  const uint8_t* words;
  uint32_t width, height;
  const SaveOptions* options;
};

struct PngWriter {
  png_structp png;
  png_infop info;
  Sink* sink;
  const Picture* picture;
  uint8_t* row;
  char text[kImageMessageSize];
};

void PngWriteError(png_structp png, png_const_charp text) {
  PngWriter* writer = static_cast<PngWriter*>(png_get_error_ptr(png));
  SetMessage(writer->text, text);
  png_longjmp(png, 1);
}

void PngWriteBytes(png_structp png, png_bytep bytes, size_t count) {
  if (!Put(static_cast<Sink*>(png_get_io_ptr(png)), bytes, count)) png_error(png, "Write Error");
}

void PngFlush(png_structp) {}

// Paeth filtering alone: on photographs it compresses as well as libpng's
// adaptive choice among all five filters, which tries each on every row and
// so spends far more time (docs/performance.md has the figures).
constexpr int kPngFilters = PNG_FILTER_PAETH;

void PngWriteBody(PngWriter* writer) {
  const Picture& picture = *writer->picture;
  const int channels = picture.options->channels;
  static const int kColourTypes[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                      PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  png_structp png = writer->png;
  png_set_write_fn(png, writer->sink, PngWriteBytes, PngFlush);
  png_set_IHDR(png, writer->info, picture.width, picture.height, 8, kColourTypes[channels],
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, picture.options->compression);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, picture.options->compression == 0 ? PNG_FILTER_NONE : kPngFilters);
  png_write_info(png, writer->info);
  const size_t stride = static_cast<size_t>(picture.width) * 4;
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* words = picture.words + y * stride;
    if (channels == 4) {
      png_write_row(png, words);
    } else {
      CollapseWords(words, picture.width, channels, writer->row);
      png_write_row(png, writer->row);
    }
  }
  png_write_end(png, nullptr);
}

bool RunPngWrite(PngWriter* writer) {
  if (setjmp(png_jmpbuf(writer->png))) return false;
  PngWriteBody(writer);
  return true;
}

bool WritePng(Sink* sink, const Picture& picture, char* message) {
  PngWriter writer;
  std::memset(&writer, 0, sizeof writer);
  writer.sink = sink;
  writer.picture = &picture;
  writer.row = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(picture.width) * 4));
  writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, PngWriteError, PngWarning);
  writer.info = writer.png ? png_create_info_struct(writer.png) : nullptr;
  bool ok = writer.row != nullptr && writer.info != nullptr;
  if (!ok) SetMessage(message, "out of memory");
  if (ok && !RunPngWrite(&writer)) {
    ok = false;
    std::snprintf(message, kImageMessageSize, "cannot write PNG (libpng: %s)", writer.text);
  }
  png_destroy_write_struct(&writer.png, &writer.info);
  std::free(writer.row);
  return ok;
}

struct JpegWriter {
  jpeg_compress_struct encoder;
  JpegErrors errors;
  jpeg_destination_mgr destination;
  Sink* sink;
  const Picture* picture;
  uint8_t* row;
};

JpegWriter* WriterOf(j_compress_ptr encoder) {
  return reinterpret_cast<JpegWriter*>(reinterpret_cast<char*>(encoder) - offsetof(JpegWriter, encoder));
}

void JpegStartOutput(j_compress_ptr encoder) {
  Sink* sink = WriterOf(encoder)->sink;
  encoder->dest->next_output_byte = sink->buffer;
  encoder->dest->free_in_buffer = sizeof sink->buffer;
}

boolean JpegEmptyOutput(j_compress_ptr encoder) {
  Sink* sink = WriterOf(encoder)->sink;
  sink->used = sizeof sink->buffer;
  if (!Flush(sink)) ERREXIT(encoder, JERR_FILE_WRITE);
  JpegStartOutput(encoder);
  return TRUE;
}

void JpegEndOutput(j_compress_ptr encoder) {
  Sink* sink = WriterOf(encoder)->sink;
  sink->used = sizeof sink->buffer - encoder->dest->free_in_buffer;
  if (!Flush(sink)) ERREXIT(encoder, JERR_FILE_WRITE);
}

void JpegWriteBody(JpegWriter* writer) {
  const Picture& picture = *writer->picture;
  const bool grey = picture.options->channels <= 2;
  j_compress_ptr encoder = &writer->encoder;
  jpeg_create_compress(encoder);
  writer->destination.init_destination = JpegStartOutput;
  writer->destination.empty_output_buffer = JpegEmptyOutput;
  writer->destination.term_destination = JpegEndOutput;
  encoder->dest = &writer->destination;
  encoder->image_width = picture.width;
  encoder->image_height = picture.height;
  encoder->input_components = grey ? 1 : 4;
  encoder->in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_RGBX;
  jpeg_set_defaults(encoder);
  jpeg_set_quality(encoder, picture.options->quality, TRUE);
  jpeg_start_compress(encoder, TRUE);
  const size_t stride = static_cast<size_t>(picture.width) * 4;
  while (encoder->next_scanline < picture.height) {
    const uint8_t* words = picture.words + encoder->next_scanline * stride;
    JSAMPROW row = const_cast<uint8_t*>(words);
    if (grey) {
      CollapseWords(words, picture.width, 1, writer->row);
      row = writer->row;
    }
    jpeg_write_scanlines(encoder, &row, 1);
  }
  jpeg_finish_compress(encoder);
}

bool RunJpegWrite(JpegWriter* writer) {
  if (setjmp(writer->errors.jump)) return false;
  JpegWriteBody(writer);
  return true;
}

bool WriteJpeg(Sink* sink, const Picture& picture, char* message) {
  JpegWriter* writer = static_cast<JpegWriter*>(std::calloc(1, sizeof(JpegWriter)));
  uint8_t* row = static_cast<uint8_t*>(std::malloc(picture.width));
  if (writer == nullptr || row == nullptr) {
    std::free(writer);
    std::free(row);
    SetMessage(message, "out of memory");
    return false;
  }
  writer->encoder.err = jpeg_std_error(&writer->errors.manager);
  writer->errors.manager.error_exit = JpegFail;
  writer->sink = sink;
  writer->picture = &picture;
  writer->row = row;
  const bool ok = RunJpegWrite(writer);
  if (!ok) std::snprintf(message, kImageMessageSize, "cannot write JPEG (libjpeg: %s)", writer->errors.text);
  jpeg_destroy_compress(&writer->encoder);
  std::free(row);
  std::free(writer);
  return ok;
}

void Call(const SaveHooks* hooks, void (*hook)(void*)) {
  if (hooks != nullptr && hook != nullptr) hook(hooks->context);
}

bool Stopped(const SaveHooks* hooks) {
  return hooks != nullptr && hooks->stopped != nullptr && hooks->stopped(hooks->context);
}

void HoldStopSignals(sigset_t* old) {
  sigset_t set;
  StopSignalSet(&set);
  pthread_sigmask(SIG_BLOCK, &set, old);
}

// A temporary file of a save to NAME is ".NAME.PID.XXXXXX" in NAME's
// directory: PID names the process that writes it, so that whoever cleans
// up after a writer that was killed removes that writer's files only.
constexpr size_t kTempDigits = 6;

// The length of the directory part of `name`, its slash included.
size_t DirectoryLength(const char* name) {
  const char* slash = std::strrchr(name, '/');
  return slash ? static_cast<size_t>(slash - name) + 1 : 0;
}

// A temporary file for the target, X from a mix of the time and a counter;
// created with O_EXCL so that no other file is ever opened. `mode` is given
// to open, so the kernel applies the process umask.
bool CreateTemp(SaveTarget* target, mode_t mode, char* message, int* error) {
  static unsigned counter = 0;
  const char* name = target->final;
  const size_t dirLength = DirectoryLength(name);
  const long writer = static_cast<long>(getpid());
  const size_t length = std::strlen(name) + kTempDigits + 3 + 24;
  target->temp = static_cast<char*>(std::malloc(length));
  if (target->temp == nullptr) {
    SetMessage(message, "out of memory");
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const unsigned long mix = (static_cast<unsigned long>(now.tv_nsec) ^
                               (__atomic_fetch_add(&counter, 1, __ATOMIC_RELAXED) * 2654435761u)) & 0xFFFFFF;
    std::snprintf(target->temp, length, "%.*s.%s.%ld.%06lx", static_cast<int>(dirLength), name,
                  name + dirLength, writer, mix);
    target->fd = open(target->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (target->fd >= 0) return true;
    if (errno != EEXIST) break;
  }
  SetSystemError(message, error, errno);
  std::free(target->temp);
  target->temp = nullptr;
  return false;
}

// As cp leaves a file it overwrites: the old file's owner and group where
// the process may set them (the group alone where only that is allowed),
// and its permission bits, set-user-ID and set-group-ID only when owner and
// group were both kept (as coreutils does when it cannot keep them). A
// failure leaves the new file private (mode 0600), never more open.
void KeepOwnerAndMode(int fd, const struct stat& old) {
  const bool owned = fchown(fd, old.st_uid, old.st_gid) == 0;
  if (!owned && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // The process's own group stays.
  }
  mode_t mode = old.st_mode & 07777;
  if (!owned) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (fchmod(fd, mode) != 0) {
    // A file system without permission bits: the file stays as created.
  }
}

// The path resolved once: the file it names with every link followed, or
// for a name that does not exist yet the name itself. Its status then
// comes from that same resolved name (lstat: nothing is left to follow).
bool ResolveTarget(const char* path, char** final, struct stat* old, bool* exists, char* message) {
  *exists = false;
  *final = realpath(path, nullptr);
  if (*final != nullptr) {
    *exists = lstat(*final, old) == 0;
    return true;
  }
  struct stat link;
  if (errno == ENOENT && lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
    SetMessage(message, "not writing through dangling symlink");
    return false;
  }
  // Missing, or a path that cannot be resolved (a missing directory, one
  // that cannot be searched): creating the file says why.
  *final = strdup(path);
  if (*final == nullptr) SetMessage(message, "out of memory");
  return *final != nullptr;
}

}  // namespace

bool OpenSaveTarget(const char* path, const SaveOptions& options, SaveTarget* target, char* message, int* error) {
  if (error != nullptr) *error = 0;
  if (std::strcmp(path, "-") == 0) {
    target->fd = STDOUT_FILENO;
    return true;
  }
  struct stat old;
  bool exists;
  if (!ResolveTarget(path, &target->final, &old, &exists, message)) return false;
  if (exists && !S_ISREG(old.st_mode)) {
    target->fd = open(target->final, O_WRONLY | O_CLOEXEC);
    if (target->fd >= 0) return true;
    SetSystemError(message, error, errno);
    std::free(target->final);
    target->final = nullptr;
    return false;
  }
  target->hooks = options.hooks;
  target->held = options.holdStopSignals;
  if (target->held) HoldStopSignals(&target->mask);
  Call(target->hooks, target->hooks ? target->hooks->opening : nullptr);
  // A file that replaces another starts private and takes the old file's
  // owner and mode before a byte is written; a new one gets 0666 less the
  // umask, as any new file.
  const bool created = CreateTemp(target, exists ? 0600 : 0666, message, error);
  if (created && exists) KeepOwnerAndMode(target->fd, old);
  if (target->hooks != nullptr && target->hooks->opened != nullptr)
    target->hooks->opened(target->hooks->context, target->temp);
  if (!created) {
    if (target->held) pthread_sigmask(SIG_SETMASK, &target->mask, nullptr);
    std::free(target->final);
    target->final = nullptr;
  }
  return created;
}

bool CloseSaveTarget(SaveTarget* target, bool ok, char* message, int* error) {
  if (target->temp == nullptr) {
    // Written in place: standard output (no name) stays open; a file
    // opened by name is closed, whatever descriptor it got.
    if (target->final != nullptr && close(target->fd) != 0 && ok) {
      SetSystemError(message, error, errno);
      ok = false;
    }
    std::free(target->final);
    target->final = nullptr;
    target->fd = -1;
    return ok;
  }
  if (ok && fsync(target->fd) != 0) {
    SetSystemError(message, error, errno);
    ok = false;
  }
  if (close(target->fd) != 0 && ok) {
    SetSystemError(message, error, errno);
    ok = false;
  }
  const SaveHooks* hooks = target->hooks;
  Call(hooks, hooks ? hooks->closing : nullptr);
  // A stop that came during the last steps (fsync, close) still abandons
  // the save: nothing is renamed after it.
  if (ok && Stopped(hooks)) {
    SetSystemError(message, error, EINTR);
    ok = false;
  }
  if (ok && rename(target->temp, target->final) != 0) {
    SetSystemError(message, error, errno);
    ok = false;
  }
  if (!ok) unlink(target->temp);
  Call(hooks, hooks ? hooks->closed : nullptr);
  if (target->held) pthread_sigmask(SIG_SETMASK, &target->mask, nullptr);
  std::free(target->temp);
  std::free(target->final);
  target->temp = target->final = nullptr;
  return ok;
}

bool ReadEncoded(const char* path, EncodedImage* image, char* message, int* error) {
  image->bytes = nullptr;
  image->size = 0;
  if (error != nullptr) *error = 0;
  const bool standardInput = std::strcmp(path, "-") == 0;
  const int fd = standardInput ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetSystemError(message, error, errno);
    return false;
  }
  struct stat status;
  size_t capacity = 1 << 16;
  const bool sized = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
  if (sized && static_cast<uint64_t>(status.st_size) > kMaxImageBytes) {
    // Refused from its size, before any of it is read.
    std::snprintf(message, kImageMessageSize, "file of %llu bytes larger than %llu bytes",
                  static_cast<unsigned long long>(status.st_size),
                  static_cast<unsigned long long>(kMaxImageBytes));
    if (!standardInput) close(fd);
    return false;
  }
  if (sized) capacity = static_cast<size_t>(status.st_size) + 1;  // + 1 to see the end in one read
  uint8_t* bytes = nullptr;
  size_t size = 0;
  bool ok = true;
  for (;;) {
    if (size == capacity || bytes == nullptr) {
      if (size > kMaxImageBytes) {
        std::snprintf(message, kImageMessageSize, "file larger than %llu bytes",
                      static_cast<unsigned long long>(kMaxImageBytes));
        ok = false;
        break;
      }
      if (bytes != nullptr) capacity = capacity > kMaxImageBytes / 2 ? kMaxImageBytes + 1 : 2 * capacity;
      uint8_t* grown = static_cast<uint8_t*>(std::realloc(bytes, capacity));
      if (grown == nullptr) {
        SetMessage(message, "out of memory");
        ok = false;
        break;
      }
      bytes = grown;
    }
    const ssize_t got = read(fd, bytes + size, capacity - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      SetSystemError(message, error, errno);
      ok = false;
      break;
    }
    if (got == 0) break;
    size += static_cast<size_t>(got);
    // Stop at the start of what cannot be an image (/dev/zero, a log file)
    // rather than read all of it.
    ImageFormat format;
    if (size >= 8 && size - static_cast<size_t>(got) < 8 && !DetectFormat(bytes, size, &format, message)) {
      ok = false;
      break;
    }
  }
  if (!standardInput) close(fd);
  if (!ok) {
    std::free(bytes);
    return false;
  }
  image->bytes = bytes;
  image->size = size;
  return true;
}

void FreeEncoded(EncodedImage* image) {
  std::free(image->bytes);
  image->bytes = nullptr;
  image->size = 0;
}

bool ReadImageInfo(const uint8_t* bytes, size_t size, ImageInfo* info, char* message) {
  return ReadAny(bytes, size, info, nullptr, message) && CheckDecodedSize(*info, message);
}

bool DecodeImage(const uint8_t* bytes, size_t size, const ImageInfo& info, uint8_t* pixels,
                 char* message, DecodeNotes* notes) {
  // The header again, to be sure that these bytes decode to the block given.
  ImageInfo again;
  if (!ReadAny(bytes, size, &again, nullptr, message)) return false;
  if (again.width != info.width || again.height != info.height) {
    SetMessage(message, "image size differs from the block given");
    return false;
  }
  return ReadAny(bytes, size, &again, pixels, message, notes);
}

bool DetectFormat(const uint8_t* bytes, size_t size, ImageFormat* format, char* message) {
  if (IsPng(bytes, size)) {
    *format = ImageFormat::kPng;
  } else if (IsJpeg(bytes, size)) {
    *format = ImageFormat::kJpeg;
  } else {
    SetMessage(message, size == 0 ? "empty file" : "not a PNG or JPEG image");
    return false;
  }
  return true;
}

bool DetectFileFormat(const char* path, ImageFormat* format, char* message, int* error) {
  *error = 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetSystemError(message, error, errno);
    return false;
  }
  uint8_t head[8];
  size_t size = 0;
  while (size < sizeof head) {
    const ssize_t got = read(fd, head + size, sizeof head - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      SetSystemError(message, error, errno);
      close(fd);
      return false;
    }
    if (got == 0) break;
    size += static_cast<size_t>(got);
  }
  close(fd);
  return DetectFormat(head, size, format, message);
}

bool SaveTargetOf(const char* path, char** final, char* message) {
  struct stat old;
  bool exists;
  return ResolveTarget(path, final, &old, &exists, message);
}

bool IsTemporaryOf(const char* final, const char* entry, long writer) {
  const char* base = final + DirectoryLength(final);
  const size_t baseLength = std::strlen(base);
  char prefix[32];
  const int prefixLength = std::snprintf(prefix, sizeof prefix, ".%ld.", writer);
  if (entry[0] != '.' || std::strncmp(entry + 1, base, baseLength) != 0) return false;
  const char* rest = entry + 1 + baseLength;
  if (std::strncmp(rest, prefix, static_cast<size_t>(prefixLength)) != 0) return false;
  rest += prefixLength;
  if (std::strlen(rest) != kTempDigits) return false;
  for (; *rest != '\0'; ++rest)
    if (!((*rest >= '0' && *rest <= '9') || (*rest >= 'a' && *rest <= 'f'))) return false;
  return true;
}

bool SaveImage(const char* path, const uint8_t* words, uint32_t width, uint32_t height,
               const SaveOptions& options, char* message, int* error) {
  if (error != nullptr) *error = 0;
  Sink* sink = static_cast<Sink*>(std::malloc(sizeof(Sink)));
  if (sink == nullptr) {
    SetMessage(message, "out of memory");
    return false;
  }
  SaveTarget target;
  bool ok = OpenSaveTarget(path, options, &target, message, error);
  if (ok) {
    sink->fd = target.fd;
    sink->error = 0;
    sink->hooks = target.hooks;
    sink->used = 0;
    const Picture picture = {words, width, height, &options};
    ok = options.format == ImageFormat::kPng ? WritePng(sink, picture, message)
                                              : WriteJpeg(sink, picture, message);
    if (ok && !Flush(sink)) ok = false;
    // A failed write says why in the system's words ("No space left on
    // device"), not the codec's.
    if (sink->error != 0) SetSystemError(message, error, sink->error);
    ok = CloseSaveTarget(&target, ok, message, error);
  }
  std::free(sink);
  return ok;
}

}  // namespace narvolen
