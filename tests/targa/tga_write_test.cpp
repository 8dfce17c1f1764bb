/*
 * Checks the TGA writer by its output: the exact bytes, what is on disk after a refused or
 * repeated write, and how ImageMagick reads the result. Gradient supplies the pixels,
 * exi::WriteTgaFile saves them, and the tests compare sizes or contents with what the bitmap calls
 * for.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>

#include "errors.hpp"
#include "targa.hpp"
#include "test_support.hpp"
#include "tga_file.hpp"

namespace targa {
namespace {

using exi::test::Bytes;
using exi::test::ReadFile;
using exi::test::TempDir;

// The step 7 shares no factor with 256, so values repeat just after 256 bytes and swapped channels
// show up.
Bitmap Gradient(std::uint32_t w, std::uint32_t h) {
    Bitmap b;
    b.SetSize(w, h);
    for (std::size_t i = 0; i < b.ByteSize(); ++i)
        b.Data()[i] = static_cast<std::uint8_t>(i * 7);
    return b;
}

TEST(WriteTGA, UncompressedTopLeft32BitWithFooter) {
    TempDir dir;
    Bitmap b = Gradient(3, 2);
    EXPECT_EQ(exi::WriteTgaFile(dir / "a.tga", b), 18u + 24u + 26u);
    const Bytes file = ReadFile(dir / "a.tga");
    ASSERT_EQ(file.size(), 68u);
    // Type 2, width 3, height 2, 32 bits; 0x28 is the top-left flag 0x20 plus 8 alpha bits.
    EXPECT_EQ(file.substr(0, 18), Bytes("\0\0\2\0\0\0\0\0\0\0\0\0\3\0\2\0\x20\x28", 18));
    EXPECT_EQ(file.substr(18, 24), Bytes(reinterpret_cast<const char*>(b.Data()), 24));
    EXPECT_EQ(file.substr(42), Bytes(8, '\0') + Bytes("TRUEVISION-XFILE.\0", 18));
    Bitmap back;
    exi::ReadTgaFile(dir / "a.tga", back);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(back.Data()), back.ByteSize()),
              Bytes(reinterpret_cast<const char*>(b.Data()), b.ByteSize()));
}

TEST(WriteTGA, ReplacesWholeOrNotAtAll) {
    TempDir dir;
    exi::test::WriteFile(dir / "a.tga", "old");
#ifndef _WIN32  // a folder that cannot be written to: POSIX permissions
    // Overwriting in place would need no write permission on the folder, so the refusal below
    // shows that the writer has to make a new file there.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0500), 0);
    if (::geteuid() != 0) {  // root writes anyway
        EXPECT_THROW(exi::WriteTgaFile(dir / "a.tga", Gradient(1, 1)), exi::EFCreateError);
        EXPECT_EQ(ReadFile(dir / "a.tga"), "old");
    }
    // Has to be reached before the next write and TempDir's removal; an ASSERT failing inside the
    // block above would leave the folder locked.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0700), 0);
#endif
    exi::WriteTgaFile(dir / "a.tga", Gradient(1, 1));
    EXPECT_EQ(ReadFile(dir / "a.tga").size(), 48u);
    // No temporary file may stay behind beside the result.
    EXPECT_EQ(exi::test::ListTree(dir.Path()), std::vector<std::string>{"a.tga"});
    EXPECT_THROW(exi::WriteTgaFile(dir / "no/such/folder.tga", Gradient(1, 1)), exi::EFCreateError);
}

#ifndef _WIN32  // ImageMagick runs on the Linux side only

TEST(WriteTGA, ImageMagickReadsWhatWeWrite) {
    TempDir dir;
    Bitmap b = Gradient(5, 3);
    exi::WriteTgaFile(dir / "a.tga", b);
    const std::string command =
        "convert '" + (dir / "a.tga") + "' -depth 8 'rgba:" + (dir / "a.rgba") + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << "ImageMagick (scripts/install-deps) is needed";
    const Bytes rgba = ReadFile(dir / "a.rgba");
    // The raw rgba form has no header, so its size equals the bitmap's: 5 * 3 * 4 = 60 bytes.
    ASSERT_EQ(rgba.size(), b.ByteSize());
    for (std::size_t p = 0; p < b.ByteSize(); p += 4) {
        EXPECT_EQ(static_cast<std::uint8_t>(rgba[p]), b.Data()[p + 2]);      // red
        EXPECT_EQ(static_cast<std::uint8_t>(rgba[p + 1]), b.Data()[p + 1]);  // green
        EXPECT_EQ(static_cast<std::uint8_t>(rgba[p + 2]), b.Data()[p]);      // blue
        EXPECT_EQ(static_cast<std::uint8_t>(rgba[p + 3]), b.Data()[p + 3]);  // alpha
    }
}

#endif

}  // namespace
}  // namespace targa
