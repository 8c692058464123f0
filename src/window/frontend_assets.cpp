/*
 * Unpacks the embedded page files once and answers lookups by request path.
 * DecodedFrontend::decode sends each table entry through brotli_decompress and stores the bytes
 * with their content type under the table's path. find turns a request into such a key with
 * asset_key_for, where an empty key means the path is refused. Keys are compared exactly, so table
 * paths need the leading slash that asset_key_for demands.
 */
#include "window/frontend_assets.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include <brotli/decode.h>

#include "core/text.h"
#include "platform/media_http.h"

namespace qv {

namespace {

struct ContentTypeRow {
  std::string_view extension;
  std::string_view content_type;
};

// Extensions are written with their dot and in lower case, because content_type_for lowers the
// name's extension before comparing.
constexpr std::array kContentTypes{
    ContentTypeRow{".html", "text/html; charset=utf-8"},
    ContentTypeRow{".js", "text/javascript; charset=utf-8"},
    ContentTypeRow{".mjs", "text/javascript; charset=utf-8"},
    ContentTypeRow{".css", "text/css; charset=utf-8"},
    ContentTypeRow{".json", "application/json"},
    ContentTypeRow{".map", "application/json"},
    ContentTypeRow{".svg", "image/svg+xml"},
    ContentTypeRow{".png", "image/png"},
    ContentTypeRow{".jpg", "image/jpeg"},
    ContentTypeRow{".jpeg", "image/jpeg"},
    ContentTypeRow{".gif", "image/gif"},
    ContentTypeRow{".webp", "image/webp"},
    ContentTypeRow{".ico", "image/x-icon"},
    ContentTypeRow{".woff2", "font/woff2"},
    ContentTypeRow{".woff", "font/woff"},
    ContentTypeRow{".ttf", "font/ttf"},
    ContentTypeRow{".otf", "font/otf"},
    ContentTypeRow{".wasm", "application/wasm"},
    ContentTypeRow{".txt", "text/plain; charset=utf-8"},
};

// Compares whole path segments, so "/a/../b" is caught and "/a..b" is not. The `<=` also lets a
// path ending in a slash have its empty last segment looked at.
bool climbs_out(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  // Only the last segment is searched for a dot: "/v1.2/readme" has no extension and gets the
  // default type.
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string extension = ascii_lower(name.substr(dot));
    for (const auto& row : kContentTypes) {
      if (row.extension == extension) return row.content_type;
    }
  }
  return "application/octet-stream";
}

std::string asset_key_for(std::string_view request_path) {
  // Cut before decoding, so an escaped "%3F" stays part of the file's name instead of starting a
  // query.
  std::size_t cut = request_path.find_first_of("?#");
  if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
  std::optional<std::string> decoded = percent_decode(request_path);
  if (!decoded) return {};
  const std::string& key = *decoded;
  if (key.empty() || key == "/") return "/index.html";
  // These tests need the decoded text: "/%2e%2e/x" shows its ".." only after percent_decode.
  if (key[0] != '/' || key.find('\0') != std::string::npos || climbs_out(key)) return {};
  return key;
}

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
  };
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return fail("Could not start the Brotli decoder: out of memory");

  std::string output;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  for (;;) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    BrotliDecoderResult state =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appended before the state is examined, because the final call can deliver bytes along with
    // success. The decoder lowers available_out by what it wrote: 65536 - 65000 left means 536 new
    // bytes.
    output.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    if (state == BROTLI_DECODER_RESULT_SUCCESS) return output;
    if (state == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole input was offered from the first call, so a wish for more means the data was cut
    // off.
    if (state == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("Brotli data ends early");
    return fail(std::string("Brotli data is corrupt: ") +
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

Result<DecodedFrontend> DecodedFrontend::decode(const FrontendAssetTable& table) {
  DecodedFrontend decoded;
  for (const FrontendAsset& asset : table.assets) {
    auto bytes = brotli_decompress(asset.brotli);
    if (!bytes) return fail("Could not unpack the embedded file " + std::string(asset.path) + ": " + bytes.error());
    // If the table repeats a path, the later entry replaces the earlier one.
    decoded.assets_.insert_or_assign(std::string(asset.path),
                                     ServedAsset{std::move(*bytes), content_type_for(asset.path)});
  }
  return decoded;
}

// The pointer leads into assets_, so it must not be used after this object is gone.
const ServedAsset* DecodedFrontend::find(std::string_view request_path) const {
  std::string key = asset_key_for(request_path);
  if (key.empty()) return nullptr;
  auto it = assets_.find(key);
  return it == assets_.end() ? nullptr : &it->second;
}

}  // namespace qv
