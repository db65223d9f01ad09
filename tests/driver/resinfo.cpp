// Shows what Windows reads from a program's resources, as Explorer's Properties and icon
// view do: `resinfo FILE` prints the version texts of the first translation
// (GetFileVersionInfoA, VerQueryValueA), the fixed file and product versions, the number
// of icons (ExtractIconA with index -1) and the size of the first icon, one "key=value"
// a line.
#include <windows.h>

#include <stdio.h>

// The string-table keys, in this order, looked up under the first translation; a key the file
// lacks prints no line.
static const char* const KEYS[] = {"ProductName",      "CompanyName",    "FileDescription",
                                   "FileVersion",      "ProductVersion", "LegalCopyright",
                                   "OriginalFilename"};

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: resinfo FILE\n");
        return 2;
    }
    const char* file = argv[1];
    DWORD ignored = 0;
    // A size of zero means there is no readable version resource; the output then says
    // version=none but still goes on to the icons.
    const DWORD size = GetFileVersionInfoSizeA(file, &ignored);
    if (size == 0) {
        printf("version=none\n");
    } else {
        char* info = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size));
        if (!info || !GetFileVersionInfoA(file, 0, size, info)) return 1;
        WORD* translation = nullptr;
        UINT length = 0;
        // The Translation value holds WORD pairs of language and code page, so at least 4 bytes
        // means one pair; 0x0409 and 0x04b0 print "040904b0".
        if (VerQueryValueA(info, "\\VarFileInfo\\Translation",
                           reinterpret_cast<void**>(&translation), &length) && length >= 4) {
            printf("translation=%04x%04x\n", translation[0], translation[1]);
            for (const char* key : KEYS) {
                char path[128];
                // The block name is the two WORDs as eight hex digits, giving a path such as
                // \StringFileInfo\040904b0\ProductName.
                snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", translation[0],
                         translation[1], key);
                char* value = nullptr;
                if (VerQueryValueA(info, path, reinterpret_cast<void**>(&value), &length))
                    printf("%s=%s\n", key, value);
            }
        }
        VS_FIXEDFILEINFO* fixed = nullptr;
        // The root path "\" yields the VS_FIXEDFILEINFO; each version is four 16-bit parts, high
        // word first, so MS 0x00010002 and LS 0x00030004 print 1.2.3.4.
        if (VerQueryValueA(info, "\\", reinterpret_cast<void**>(&fixed), &length)) {
            printf("fixed.file=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                   LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                   LOWORD(fixed->dwFileVersionLS));
            printf("fixed.product=%u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
                   LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
                   LOWORD(fixed->dwProductVersionLS));
        }
    }
    // With index -1 ExtractIconA returns the number of icons in the file instead of a handle, so
    // the returned value is read as a count.
    const UINT icons = static_cast<UINT>(reinterpret_cast<UINT_PTR>(
        ExtractIconA(GetModuleHandleA(nullptr), file, static_cast<UINT>(-1))));
    printf("icons=%u\n", icons);
    HICON icon = ExtractIconA(GetModuleHandleA(nullptr), file, 0);
    ICONINFO icon_info;
    BITMAP bitmap;
    // The size comes from the colour bitmap, or from the mask bitmap when the icon has no colour
    // part.
    if (icon && GetIconInfo(icon, &icon_info) &&
        GetObjectA(icon_info.hbmColor ? icon_info.hbmColor : icon_info.hbmMask, sizeof bitmap,
                   &bitmap)) {
        printf("icon=%ldx%ld\n", bitmap.bmWidth, bitmap.bmHeight);
        // the colour of its middle pixel, as the icon is drawn
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP canvas = CreateCompatibleBitmap(screen, bitmap.bmWidth, bitmap.bmWidth);
        SelectObject(dc, canvas);
        DrawIconEx(dc, 0, 0, icon, bitmap.bmWidth, bitmap.bmWidth, 0, nullptr, DI_NORMAL);
        // GetPixel returns a COLORREF; the R, G and B macros take its bytes apart so the output
        // reads in RRGGBB order.
        const COLORREF c = GetPixel(dc, bitmap.bmWidth / 2, bitmap.bmWidth / 2);
        printf("icon.pixel=%02x%02x%02x\n", GetRValue(c), GetGValue(c), GetBValue(c));
        DeleteDC(dc);
        DeleteObject(canvas);
        ReleaseDC(nullptr, screen);
    } else {
        printf("icon=none\n");
    }
    // Exit code 0 even when the file has no version data or icons; 1 only when the version data
    // cannot be allocated or read, 2 on wrong usage.
    return 0;
}
