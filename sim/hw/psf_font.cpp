#include "sim/hw/psf_font.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

bool read_all(const std::string& path, std::vector<uint8_t>& out)
{
    gzFile f = gzopen(path.c_str(), "rb"); // reads plain files as they are
    if (f == nullptr)
        return false;
    uint8_t buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0)
        out.insert(out.end(), buf, buf + n);
    const bool ok = n == 0;
    gzclose(f);
    return ok;
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

// Decodes one UTF-8 sequence at p (bounded by end); returns its length or 0.
size_t utf8(const uint8_t* p, const uint8_t* end, uint32_t& cp)
{
    const size_t n = p[0] < 0x80 ? 1 : (p[0] >> 5) == 6 ? 2 : (p[0] >> 4) == 14 ? 3 : (p[0] >> 3) == 30 ? 4 : 0;
    if (n == 0 || p + n > end)
        return 0;
    cp = n == 1 ? p[0] : p[0] & (0x7F >> n);
    for (size_t i = 1; i < n; ++i)
        cp = cp << 6 | (p[i] & 0x3F);
    return n;
}

} // namespace

bool psf_load(const std::string& path, CharRom& rom)
{
    std::vector<uint8_t> d;
    if (!read_all(path, d))
        return false;
    size_t header = 0, count = 0, charsize = 0;
    bool has_table = false, psf2 = false;
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        header = 4;
        count = (d[2] & 0x01) ? 512 : 256;
        has_table = (d[2] & 0x06) != 0;
        charsize = d[3];
        if (charsize != 16)
            return false;
    } else if (d.size() >= 32 && le32(&d[0]) == 0x864AB572) {
        psf2 = true;
        header = le32(&d[8]);
        has_table = (le32(&d[12]) & 1) != 0;
        count = le32(&d[16]);
        charsize = le32(&d[20]);
        if (le32(&d[24]) != 16 || le32(&d[28]) != 8 || charsize != 16)
            return false;
    } else {
        return false;
    }
    if (header + count * charsize > d.size() || count == 0)
        return false;

    // Glyph index of each Latin-1 code: from the Unicode table when there is
    // one, else the code itself.
    std::array<int, 256> index{};
    index.fill(-1);
    if (has_table) {
        const uint8_t* p = d.data() + header + count * charsize;
        const uint8_t* end = d.data() + d.size();
        for (size_t g = 0; g < count && p < end; ++g) {
            bool in_sequence = false;
            if (!psf2) {
                for (; p + 1 < end; p += 2) {
                    const uint32_t u = p[0] | p[1] << 8;
                    if (u == 0xFFFF) { p += 2; break; }
                    if (u == 0xFFFE) in_sequence = true;
                    else if (!in_sequence && u < 256 && index[u] < 0) index[u] = static_cast<int>(g);
                }
            } else {
                while (p < end) {
                    if (*p == 0xFF) { ++p; break; }
                    if (*p == 0xFE) { in_sequence = true; ++p; continue; }
                    uint32_t cp = 0;
                    const size_t n = utf8(p, end, cp);
                    if (n == 0) { ++p; continue; }
                    if (!in_sequence && cp < 256 && index[cp] < 0) index[cp] = static_cast<int>(g);
                    p += n;
                }
            }
        }
    }
    for (int c = 0; c < 256; ++c) {
        int g = index[c];
        if (g < 0)
            g = !has_table && static_cast<size_t>(c) < count ? c : -1;
        if (g < 0) {
            rom.glyphs[c].fill(0);
            continue;
        }
        std::memcpy(rom.glyphs[c].data(), d.data() + header + g * charsize, 16);
    }
    rom.loaded = true;
    rom.source = path;
    return true;
}

const CharRom& lcd_char_rom()
{
    static CharRom rom;
    static std::once_flag once;
    std::call_once(once, [] {
        std::vector<std::string> paths;
        if (const char* env = std::getenv("NK_LCD_FONT"); env != nullptr && env[0] != '\0')
            paths.emplace_back(env);
        for (const char* p : {"/usr/share/consolefonts/Lat15-VGA16.psf.gz",
                              "/usr/share/consolefonts/default8x16.psfu.gz",
                              "/usr/share/consolefonts/Lat15-Fixed16.psf.gz",
                              "/usr/share/consolefonts/Uni2-VGA16.psf.gz"})
            paths.emplace_back(p);
        for (const auto& p : paths)
            if (psf_load(p, rom))
                return;
        std::fprintf(stderr, "lcd model: no 8x16 console font found; characters show blank\n");
    });
    return rom;
}
