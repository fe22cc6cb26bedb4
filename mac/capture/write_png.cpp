/*
 * Encodes an RGB image into a PNG file through the libpng functions bound at run time. The library
 * is looked up before the file is opened, so without it an existing file is not truncated.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/log.hpp"
#include "mac/capture/capture.hpp"
#include "mac/capture/libpng.hpp"

namespace mac::capture {

std::expected<void, MacError> write_png(const Image& image, const std::filesystem::path& path) {
  const auto& libpng = load_libpng();
  if (!libpng) {
    base::log::get("mac")->warn("screenshots cannot be encoded: {}", libpng.error());
    return std::unexpected(MacError::Failed{"Could not finish writing the window screenshot"});
  }
  // Screenshots are support files: owner-only from the moment they exist.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The mode given to open applies only to a new file; fchmod also narrows one that was already
  // there.
  std::FILE* file = fd < 0 || ::fchmod(fd, 0600) != 0 ? nullptr : ::fdopen(fd, "wb");
  if (file == nullptr) {
    if (fd >= 0) ::close(fd);
    return std::unexpected(MacError::Failed{"Could not create the window screenshot file"});
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGB;
  // The size must match exactly, so libpng cannot read past the pixels: 2 by 3 pixels need 18
  // bytes. Stride 0 means rows without padding.
  const bool encoded = image.rgb.size() == std::size_t{image.width} * image.height * 3 &&
                       libpng->png_image_write_to_stdio(&png, file, 0, image.rgb.data(), 0, nullptr) != 0;
  libpng->png_image_free(&png);
  // fclose flushes the last buffered bytes, so a full disk may show only here.
  const bool closed = std::fclose(file) == 0;
  if (!encoded || !closed) return std::unexpected(MacError::Failed{"Could not finish writing the window screenshot"});
  return {};
}

}  // namespace mac::capture
