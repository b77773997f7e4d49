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
  std::unique_ptr<TextConverter> converter = open(encoding, "UTF-8", kReplacementCharacter, error);
  if (converter) converter->learnByteTable();
  return converter;
}

// A byte is taken into the table only when iconv converts it alone, from the initial state,
// completely, to one to four bytes, with nothing left for the flush: then a text converts as
// the concatenation of its bytes. A byte that needs more input (a multi-byte lead), gives no
// output before the flush (a combining code page that holds a base letter back) or leaves any
// state disqualifies the code page, which then goes through iconv text by text.
void TextConverter::learnByteTable() {
  if (replacement_.size() > 4) return;
  auto table = std::make_unique<ByteTable>();
  for (int byte = 0; byte < 256; ++byte) {
    iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
    char input = static_cast<char>(byte);
    char* in = &input;
    size_t inLeft = 1;
    char output[16];
    char* out = output;
    size_t outLeft = sizeof output;
    size_t result = iconv(descriptor_, &in, &inLeft, &out, &outLeft);
    if (result == static_cast<size_t>(-1)) {
      if (errno != EILSEQ) return;
      std::memcpy(table->bytes[byte], replacement_.data(), replacement_.size());
      table->length[byte] = static_cast<uint8_t>(replacement_.size());
      table->undefined[byte] = 1;
      continue;
    }
    const size_t produced = static_cast<size_t>(out - output);
    char* flushed = out;
    if (iconv(descriptor_, nullptr, nullptr, &flushed, &outLeft) == static_cast<size_t>(-1) ||
        flushed != out || inLeft != 0 || produced == 0 || produced > 4) {
      return;
    }
    std::memcpy(table->bytes[byte], output, produced);
    table->length[byte] = static_cast<uint8_t>(produced);
    table->undefined[byte] = 0;
  }
  iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
  for (int byte = 0; byte < 256; ++byte) {
    uint32_t bytes = 0;
    std::memcpy(&bytes, table->bytes[byte], 4);
    table->packed[byte] = uint64_t{bytes} | uint64_t{table->length[byte]} << 32 |
                          uint64_t{table->undefined[byte]} << 40;
  }
  table->asciiIsItself = true;
  for (int byte = 0; byte < 128; ++byte) {
    if (table->length[byte] != 1 || table->undefined[byte] ||
        table->bytes[byte][0] != static_cast<char>(byte)) {
      table->asciiIsItself = false;
    }
  }
  table_ = std::move(table);
}

// Four bytes are stored for every byte and the output moves on by the entry's length, so the
// loop has no branch per byte; each entry is one word (the bytes, the length and whether the
// byte is undefined). Eight bytes are looked at together: eight ASCII bytes are copied as one
// word, any other eight go through the table one after the other. The buffer has room for four
// bytes at every input byte.
char* TextConverter::convertByTable(std::string_view input, char* out,
                                    uint64_t& undefinedBytes) const {
  const ByteTable& table = *table_;
  uint64_t undefined = 0;
  const char* in = input.data();
  const char* end = in + input.size();
  const auto oneByte = [&](uint8_t byte) {
    const uint64_t entry = table.packed[byte];
    const auto bytes = static_cast<uint32_t>(entry);
    std::memcpy(out, &bytes, 4);
    out += (entry >> 32) & 0xFF;
    undefined += entry >> 40;
  };
  while (end - in >= 8) {
    uint64_t word;
    std::memcpy(&word, in, 8);
    if (table.asciiIsItself && (word & 0x8080808080808080ull) == 0) {
      std::memcpy(out, &word, 8);
      out += 8;
    } else {
      for (int i = 0; i < 8; ++i) oneByte(static_cast<uint8_t>(in[i]));
    }
    in += 8;
  }
  while (in < end) oneByte(static_cast<uint8_t>(*in++));
  undefinedBytes += undefined;
  return out;
}

void TextConverter::convertInto(std::string_view input, ByteBuffer& output,
                                uint64_t& undefinedBytes) {
  if (!table_) {
    output.append(convert(input, undefinedBytes));
    return;
  }
  char* start = output.room(input.size() * 4 + 16);
  output.commit(static_cast<size_t>(convertByTable(input, start, undefinedBytes) - start));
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
  if (table_) {
    reserve(input.size() * 4 + 16);
    char* end = convertByTable(input, buffer_.get(), undefinedBytes);
    return std::string_view(buffer_.get(), static_cast<size_t>(end - buffer_.get()));
  }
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
