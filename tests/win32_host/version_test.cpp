// Win32: the release's binaries say what they are: a version resource with the project's
// version, product name and description (no build path in it), and the same image
// version in the PE header, read back as Explorer and GetFileVersionInfo read them.
#include "dnsstub_version.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// One binary under test; file_name is both the label in failure messages and the OriginalFilename
// the resource must hold.
struct binary_row {
    const char *path;
    const char *file_name;
};

const binary_row binaries[] = {
    {DNSSTUB_DLL_PATH, "dnsstub.dll"},
    {DNSSTUB_EXE_PATH, "dnsstub.exe"},
};

// Reads one string from the language and code page table named in the key. VerQueryValueA points
// into info, so the text is copied out before returning; a missing or empty entry gives "", which
// fails a comparison with real text instead of crashing.
std::string string_value(const std::vector<char> &info, const char *name) {
    void *value = nullptr;
    UINT length = 0;
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(info.data(), key.c_str(), &value, &length) || length == 0) return "";
    return static_cast<const char *>(value);
}

TEST(VersionResource, ReleaseBinariesSayWhatTheyAre) {
    for (const binary_row &b : binaries) {
        SCOPED_TRACE(b.file_name);
        const std::string path = std::string("Z:") + b.path;
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
        // An ASSERT ends the whole test, so a failure on the first binary leaves the second
        // unread.
        ASSERT_GT(size, 0u) << "no version resource";
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
        // Points into info and is valid only while that buffer lives.
        VS_FIXEDFILEINFO *fixed = nullptr;
        UINT fixed_length = 0;
        ASSERT_TRUE(
            VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &fixed_length));
        // MAKELONG takes the low word first. Version 1.2.3 gives high 0x00010002 and low
        // 0x00030000, the patch in the upper half and the fourth part zero.
        const DWORD high = MAKELONG(DNSSTUB_VERSION_MINOR, DNSSTUB_VERSION_MAJOR);
        const DWORD low = MAKELONG(0, DNSSTUB_VERSION_PATCH);
        EXPECT_EQ(fixed->dwFileVersionMS, high);
        EXPECT_EQ(fixed->dwFileVersionLS, low);
        EXPECT_EQ(fixed->dwProductVersionMS, high);
        EXPECT_EQ(fixed->dwProductVersionLS, low);
        EXPECT_EQ(string_value(info, "ProductName"), "dnsstub");
        EXPECT_EQ(string_value(info, "FileVersion"), DNSSTUB_VERSION);
        EXPECT_EQ(string_value(info, "ProductVersion"), DNSSTUB_VERSION);
        EXPECT_EQ(string_value(info, "OriginalFilename"), b.file_name);
        const std::string description = string_value(info, "FileDescription");
        EXPECT_FALSE(description.empty());
        // Either kind of slash in these strings would mean a path got in.
        for (const char *name : {"FileDescription", "InternalName", "OriginalFilename"}) {
            const std::string value = string_value(info, name);
            EXPECT_EQ(value.find_first_of("/\\"), std::string::npos) << name << ": " << value;
        }
        // The image version of the PE header, from the file as the loader maps it.
        HMODULE image = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(image, nullptr);
        // A handle from a resource-only load carries flags in its two lowest bits; clearing them
        // gives the mapped base, so 0x10000002 becomes 0x10000000.
        const auto *base = reinterpret_cast<const unsigned char *>(
            reinterpret_cast<std::uintptr_t>(image) & ~static_cast<std::uintptr_t>(3));
        const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
        // e_lfanew is the offset of the NT headers from the base.
        const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
        EXPECT_EQ(nt->OptionalHeader.MajorImageVersion, DNSSTUB_VERSION_MAJOR);
        EXPECT_EQ(nt->OptionalHeader.MinorImageVersion, DNSSTUB_VERSION_MINOR);
        FreeLibrary(image);
    }
}

} // namespace
