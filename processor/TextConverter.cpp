#include "TextConverter.h"

#include <cerrno>
#include <cstring>

namespace processor {

namespace {
constexpr const char kReplacementCharacter[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);
}  // namespace

std::unique_ptr<TextConverter> TextConverter::open(const std::string& fromEncoding,
                                                   const std::string& toEncoding,
                                                   std::string replacement, std::string& error) {
  iconv_t descriptor = iconv_open(toEncoding.c_str(), fromEncoding.c_str());
  if (descriptor == kNoDescriptor) {
    error = "no conversion from '" + fromEncoding + "' to '" + toEncoding + "' (" +
            std::strerror(errno) + ")";
    return nullptr;
  }
  return std::unique_ptr<TextConverter>(new TextConverter(descriptor, std::move(replacement)));
}

std::unique_ptr<TextConverter> TextConverter::toUtf8(const std::string& encoding,
                                                     std::string& error) {
  return open(encoding, "UTF-8", kReplacementCharacter, error);
}

bool TextConverter::isKnownEncoding(const std::string& encoding) {
  if (encoding.empty()) return false;
  iconv_t descriptor = iconv_open("UTF-8", encoding.c_str());
  if (descriptor == kNoDescriptor) return false;
  iconv_close(descriptor);
  return true;
}

TextConverter::TextConverter(iconv_t descriptor, std::string replacement)
    : descriptor_(descriptor), replacement_(std::move(replacement)) {}

TextConverter::~TextConverter() { iconv_close(descriptor_); }

void TextConverter::reserve(size_t bytes) {
  if (bytes <= capacity_) return;
  size_t capacity = capacity_ ? capacity_ : 256;
  while (capacity < bytes) capacity *= 2;
  std::unique_ptr<char[]> grown(new char[capacity]);
  // Callers keep what was converted so far in the buffer.
  if (capacity_) std::memcpy(grown.get(), buffer_.get(), capacity_);
  buffer_ = std::move(grown);
  capacity_ = capacity;
}

std::string_view TextConverter::convert(std::string_view input, uint64_t& undefinedBytes) {
  // Three bytes of UTF-8 per source byte hold every single-byte code page; larger needs grow
  // the buffer below.
  reserve(input.size() * 3 + replacement_.size() + 16);
  iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);  // initial shift state

  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  size_t written = 0;
  while (true) {
    char* out = buffer_.get() + written;
    size_t outLeft = capacity_ - written;
    // A final call with no input flushes a stateful encoding's shift sequence.
    size_t result = inLeft ? iconv(descriptor_, &in, &inLeft, &out, &outLeft)
                           : iconv(descriptor_, nullptr, nullptr, &out, &outLeft);
    written = static_cast<size_t>(out - buffer_.get());
    if (result != static_cast<size_t>(-1)) {
      if (inLeft == 0) break;
      continue;
    }
    if (errno == E2BIG) {
      reserve(capacity_ * 2);
      continue;
    }
    // EILSEQ: a byte the source does not define (or the target cannot hold); EINVAL: an
    // incomplete sequence at the end. Either way one byte is replaced and skipped.
    if (inLeft == 0) break;
    reserve(written + replacement_.size() + inLeft * 3 + 16);
    std::memcpy(buffer_.get() + written, replacement_.data(), replacement_.size());
    written += replacement_.size();
    ++in;
    --inLeft;
    ++undefinedBytes;
    iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
  }
  return std::string_view(buffer_.get(), written);
}

}  // namespace processor
