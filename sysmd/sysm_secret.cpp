// Short (letter-shift) and long (AES-256-ECB, Base64) reversible forms of stored secrets, and
// the settings file that may replace the built-in keys.
#include "sysmd/sysm_secret.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/log/log.h"
#include "platform/file_read.h"
#include "platform/sysroot.h"
#include "sysmd/sysm_crypto.h"

namespace {

// Built-in values: the same on every switch so that saved configurations move between them.
constexpr sysm_secret_settings kDefaults = {
    "qmvkzrtbexhalwcnjdgfupsoiy",
    {0x3c, 0x91, 0x5e, 0x07, 0xd2, 0x48, 0xaf, 0x66, 0x1b, 0xe4, 0x70,
     0x29, 0x8d, 0xc3, 0x52, 0xfa, 0x04, 0xb7, 0x6e, 0x93, 0x2a, 0xd8,
     0x41, 0x1f, 0x85, 0xcc, 0x37, 0x5b, 0xe0, 0x79, 0x16, 0xa2},
    "tkqnw",
    "admin",
};

// The one set of values that both secret forms read. It is replaced only as a whole, and a stored
// text decodes only under the keys that produced it.
sysm_secret_settings current = kDefaults;

// The exact length lets callers copy n + 1 bytes, NUL included, into their fixed arrays; the a-z
// range keeps every scramble shift within 0 to 25.
bool all_lower(const std::string &s, size_t n)
{
    if (s.size() != n) return false;
    for (char c : s)
        if (c < 'a' || c > 'z') return false;
    return true;
}

bool all_letters(const std::string &s, size_t n)
{
    if (s.size() != n) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Stops at the first bad line, leaving settings from earlier lines already written to s, so the
// caller must pass a scratch copy.
bool parse_settings(FILE *f, sysm_secret_settings *s)
{
    char line[256];
    while (fgets(line, sizeof line, f) != nullptr) {
        char name[64], value[128];
        // A blank line gives EOF (negative) and is skipped; a name without a value gives 1 and
        // rejects the file. The widths leave room for the NUL in each array.
        int n = sscanf(line, "%63s %127s", name, value);
        if (n <= 0 || name[0] == '#') continue;
        if (n != 2) return false;
        std::string v = value;
        if (strcmp(name, "scramble-key") == 0) {
            if (!all_lower(v, 26)) return false;
            memcpy(s->scramble_key, v.c_str(), 27);
        } else if (strcmp(name, "request-password") == 0) {
            if (!all_lower(v, 5)) return false;
            memcpy(s->request_password, v.c_str(), 6);
        } else if (strcmp(name, "admin-password") == 0) {
            if (!all_letters(v, 5)) return false;
            memcpy(s->admin_password, v.c_str(), 6);
        } else if (strcmp(name, "aes-key") == 0) {
            if (v.size() != 64) return false;
            for (size_t i = 0; i < 32; i++) {
                int hi = hex_value(v[2 * i]), lo = hex_value(v[2 * i + 1]);
                if (hi < 0 || lo < 0) return false;
                // Two digits make one byte, high half first: "a5" gives 10 << 4 | 5 = 165.
                s->aes_key[i] = uint8_t(hi << 4 | lo);
            }
        } else {
            return false;
        }
    }
    return true;
}

// One letter shifted by key letter k, forwards (sign 1) or backwards (-1).
char shift(char c, char k, int sign)
{
    // d lies between -25 and 25, so adding 26 keeps the left side of % from going negative. With
    // key letter 'd', 'y' becomes 'b' forwards (24 + 3 + 26 = 53, remainder 1), and 'b' becomes
    // 'y' backwards (1 - 3 + 26 = 24).
    int d = (k - 'a') * sign;
    if (c >= 'a' && c <= 'z') return char('a' + ((c - 'a') + d + 26) % 26);
    if (c >= 'A' && c <= 'Z') return char('A' + ((c - 'A') + d + 26) % 26);
    return c;
}

int shift_text(const char *in, char *out, size_t size, int sign)
{
    if (in == nullptr || out == nullptr) return -1;
    size_t len = strlen(in);
    if (len + 1 > size) return -1;
    // The key advances on every character, letter or not, so both directions use the same key
    // letter at each position.
    for (size_t i = 0; i < len; i++) out[i] = shift(in[i], current.scramble_key[i % 26], sign);
    out[len] = '\0';
    return 0;
}

// The deleter carries the library table because the free function is reached through it.
struct ctx_free {
    const sysm_crypto *lib;
    void operator()(EVP_CIPHER_CTX *c) const { lib->EVP_CIPHER_CTX_free(c); }
};

}  // namespace

const sysm_secret_settings &sysm_secret_settings_get()
{
    return current;
}

int sysm_secret_settings_load(lib_globals *g)
{
    // Resetting first means a failed reload also drops values taken from an earlier file.
    current = kDefaults;
    std::string path = pal_sysroot(SYSM_SECRET_SETTINGS_FILE);
    FILE *f = pal_file_fopen_regular(path.c_str(), "re");
    // EINVAL: there, but no regular file (a folder, a FIFO).
    if (f == nullptr && errno != EINVAL) {
        zlog_info(g, "Secret settings: %s not found, built-in values used\n",
                  SYSM_SECRET_SETTINGS_FILE);
        return -1;
    }
    struct stat st;
    // Starting from the defaults lets a file name only some of the settings.
    sysm_secret_settings s = kDefaults;
    // Owner and mode are read from the open handle, so they belong to the very file that is
    // parsed. Any group or other permission bit refuses it.
    bool ok =
        f != nullptr && fstat(fileno(f), &st) == 0 && st.st_uid == 0 && (st.st_mode & 077) == 0;
    if (!ok) {
        zlog_error(g, "Secret settings: %s is not a root-owned 0600 file, built-in values used\n",
                   SYSM_SECRET_SETTINGS_FILE);
    } else if (!parse_settings(f, &s)) {
        zlog_error(g, "Secret settings: %s is malformed, built-in values used\n",
                   SYSM_SECRET_SETTINGS_FILE);
        ok = false;
    }
    if (f != nullptr) fclose(f);
    if (!ok) return -1;
    current = s;
    return 0;
}

int sysm_secret_scramble(const char *clear, char *out, size_t size)
{
    return shift_text(clear, out, size, 1);
}

int sysm_secret_unscramble(const char *text, char *out, size_t size)
{
    return shift_text(text, out, size, -1);
}

int sysm_secret_encrypt_aes(const char *clear, char *out, size_t size, size_t capacity)
{
    if (clear == nullptr || out == nullptr || clear[0] == '\0') return -1;
    size_t len = strlen(clear);
    // The clear text is zero-filled to the whole 16-byte blocks that fit the capacity, so short
    // secrets share one output length: capacity 64 gives 48 bytes and capacity 36 gives 16. A
    // longer text keeps its own length.
    size_t block = 16 * ((3 * (capacity / 4)) / 16);
    size_t m = block > len ? block : len;
    std::vector<uint8_t> plain(m, 0);
    memcpy(plain.data(), clear, len);
    // Cipher padding adds 1 to 16 bytes, a full block when m is already a multiple of 16: 48 bytes
    // become 64.
    std::vector<uint8_t> cipher(m + 16);
    const sysm_crypto *lib = sysm_crypto_get();
    if (lib == nullptr) return -1;
    std::unique_ptr<EVP_CIPHER_CTX, ctx_free> c(lib->EVP_CIPHER_CTX_new(), ctx_free{lib});
    int n1 = 0, n2 = 0;
    if (!c ||
        lib->EVP_EncryptInit_ex(c.get(), lib->EVP_aes_256_ecb(), nullptr, current.aes_key,
                                nullptr) != 1 ||
        lib->EVP_EncryptUpdate(c.get(), cipher.data(), &n1, plain.data(), int(m)) != 1 ||
        lib->EVP_EncryptFinal_ex(c.get(), cipher.data() + n1, &n2) != 1)
        return -1;
    size_t clen = size_t(n1 + n2);
    // EVP_EncodeBlock takes no output size, so the room is checked first: 64 cipher bytes need 4 *
    // 22 + 1 = 89.
    if (4 * ((clen + 2) / 3) + 1 > size) return -1;
    lib->EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out), cipher.data(), int(clen));
    return 0;
}

int sysm_secret_decrypt_aes(const char *text, char *out, size_t size)
{
    if (text == nullptr || out == nullptr) return -1;
    size_t n = strlen(text);
    // 24 characters are the Base64 form of a single 16-byte block.
    if (n < 24 || n % 4 != 0) return -1;
    // EVP_DecodeBlock counts '=' padding as zero bytes in its result, so the true length is worked
    // out here: 88 characters ending in "==" give 66 - 2 = 64.
    size_t pad = (text[n - 1] == '=') + (text[n - 1] == '=' && text[n - 2] == '=');
    size_t dlen = 3 * n / 4 - pad;
    if (dlen % 16 != 0) return -1;
    std::vector<uint8_t> raw(3 * n / 4);
    const sysm_crypto *lib = sysm_crypto_get();
    if (lib == nullptr) return -1;
    if (lib->EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char *>(text), int(n)) < 0)
        return -1;
    std::vector<uint8_t> plain(dlen + 16);
    std::unique_ptr<EVP_CIPHER_CTX, ctx_free> c(lib->EVP_CIPHER_CTX_new(), ctx_free{lib});
    int n1 = 0, n2 = 0;
    if (!c ||
        lib->EVP_DecryptInit_ex(c.get(), lib->EVP_aes_256_ecb(), nullptr, current.aes_key,
                                nullptr) != 1 ||
        lib->EVP_DecryptUpdate(c.get(), plain.data(), &n1, raw.data(), int(dlen)) != 1)
        return -1;
    // A padding failure does not fail the operation: the bytes produced so far count.
    if (lib->EVP_DecryptFinal_ex(c.get(), plain.data() + n1, &n2) != 1) n2 = 0;
    // The text ends at the first zero byte, which strips the zero fill added on encryption; the
    // bound by clen covers output without one.
    size_t clen = size_t(n1 + n2), i = 0;
    while (i < clen && plain[i] != 0) i++;
    if (i + 1 > size) return -1;
    memcpy(out, plain.data(), i);
    out[i] = '\0';
    return 0;
}

int sysm_secret_decrypt(const char *text, char *out, size_t size, size_t threshold)
{
    if (text == nullptr) return -1;
    // The threshold must exceed the length of every short form and not exceed that of any long
    // form. For SNMP, 33 lies below the 44 characters that capacity 36 yields at least.
    if (strlen(text) < threshold) return sysm_secret_unscramble(text, out, size);
    return sysm_secret_decrypt_aes(text, out, size);
}

int sysm_secret_check(const char *text, size_t threshold)
{
    if (text == nullptr) return -1;
    // Large enough for both forms: the short one keeps its length and the long one shrinks to at
    // most three quarters.
    std::string buf(strlen(text) + 1, '\0');
    if (sysm_secret_decrypt(text, buf.data(), buf.size(), threshold) != 0) return -1;
    // A wrong AES key still decodes with status 0, so unprintable bytes are what reveals it here.
    // An empty result passes.
    for (const char *p = buf.c_str(); *p != '\0'; p++)
        if (!isprint(static_cast<unsigned char>(*p))) return -1;
    return 0;
}
