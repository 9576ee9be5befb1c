/*
 * Checks how album art becomes a base64 data URL: the image type taken from a file name, the fixed
 * order in which folder art names are tried, and the size limit. It also checks that a real Xbox
 * texture decodes to a PNG whose IHDR size matches the texture's.
 */
#include <gtest/gtest.h>

#include "library/media/album_art.h"
#include "support/test_support.h"

namespace tarravel::library {
namespace {

using testing::TempDir;

TEST(AlbumArt, ImageMimeTypes) {
  struct Case {
    const char* name;
    const char* mime;
  } cases[] = {{"album.webp", "image/webp"}, {"album.PNG", "image/png"},
               {"album.jpg", "image/jpeg"},  {"Album.JPEG", "image/jpeg"},
               {"album", "image/jpeg"},      {"a.png.gif", "image/jpeg"}};
  // Only the last extension counts and case is ignored; no extension, or one outside the list such
  // as "gif", falls back to image/jpeg.
  for (const auto& c : cases) EXPECT_EQ(image_mime_type(c.name), c.mime) << c.name;
  // The three bytes "foo" encode to the four base64 characters "Zm9v".
  EXPECT_EQ(make_data_url("image/png", "foo"), "data:image/png;base64,Zm9v");
}

TEST(AlbumArt, FolderArtByNameOrderAndSizeLimit) {
  {
    TempDir dir;
    // The 2 MiB jpg is never used because album.png is tried before album.jpg.
    dir.write("album.jpg", std::string(2 << 20, 'j'));
    dir.write("album.png", "png bytes");
    EXPECT_EQ(get_album_art(dir.path(), std::nullopt), make_data_url("image/png", "png bytes"));
  }
  {
    // The first readable file decides, even when it is too large.
    TempDir dir;
    dir.write("album.png", std::string(9 << 20, 'p'));
    dir.write("album.jpg", "jpg");
    EXPECT_EQ(get_album_art(dir.path(), std::nullopt), std::nullopt);
  }
  {
    TempDir dir;
    // A file of exactly kFolderArtLimit bytes is still accepted, so the limit is inclusive.
    dir.write("album.png", std::string(kFolderArtLimit, 'p'));
    EXPECT_TRUE(get_album_art(dir.path(), std::nullopt));
  }
  {
    // A folder named like art cannot be read: the next name is tried.
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "album.png");
    dir.write("album.webp", "webp");
    EXPECT_EQ(get_album_art(dir.path(), std::nullopt), make_data_url("image/webp", "webp"));
  }
  {
    TempDir dir;
    // "cover.png" is not among the names tried, and a path to a file rather than a folder gives no
    // folder art.
    dir.write("cover.png", "x");
    EXPECT_EQ(get_album_art(dir.path(), std::nullopt), std::nullopt);
    auto file = dir.write("song.sng", "x");
    EXPECT_EQ(get_album_art(file, std::nullopt), std::nullopt);
  }
}

TEST(AlbumArt, RealFolderArtIsSentAsIs) {
  auto folder = testing::fixture_path("song_folders/uluxite-The Rare Occasions - Sparrow");
  EXPECT_EQ(get_album_art(folder, std::nullopt),
            make_data_url("image/jpeg", testing::read_file(folder / "album.jpg")));
}

TEST(AlbumArt, TextureBecomesAPngOfTheStatedSize) {
  auto texture =
      testing::read_file(testing::fixture_path("textures/lego-black_smasher_blue_rb1.png_xbox"));
  auto url = texture_album_art(texture, "black_smasher_blue_rb1.png_xbox");
  ASSERT_TRUE(url);
  auto png = testing::data_url_payload(*url, "image/png");
  ASSERT_TRUE(png);
  ASSERT_GE(png->size(), 24u);
  // Bytes 1 to 3 of the PNG signature spell "PNG".
  EXPECT_EQ(png->substr(1, 3), "PNG");
  // Reads four bytes as a big-endian number, the byte order PNG uses for IHDR fields.
  auto be32 = [&](std::size_t i) {
    auto b = [&](std::size_t k) { return std::uint32_t{static_cast<std::uint8_t>((*png)[k])}; };
    return b(i) << 24 | b(i + 1) << 16 | b(i + 2) << 8 | b(i + 3);
  };
  EXPECT_EQ(be32(16), 128u);  // IHDR width
  EXPECT_EQ(be32(20), 32u);   // IHDR height
  // A texture cut to 31 or 1000 bytes gives no image rather than a partial one.
  EXPECT_FALSE(texture_album_art(texture.substr(0, 31), "x.png_xbox"));
  EXPECT_FALSE(texture_album_art(texture.substr(0, 1000), "x.png_xbox"));
}

}  // namespace
}  // namespace tarravel::library
