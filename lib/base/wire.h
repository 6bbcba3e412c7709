// The one bounds-checked big-endian reader and writer behind every codec. A read or write
// past the end sets the failed flag and yields zeros; callers check ok() once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

class wire_reader {
public:
    wire_reader(const void *data, size_t len) : p_(static_cast<const uint8_t *>(data)), len_(len) {}
    explicit wire_reader(std::span<const uint8_t> s) : wire_reader(s.data(), s.size()) {}

    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    size_t remaining() const { return ok_ ? len_ - pos_ : 0; }
    const uint8_t *cursor() const { return p_ + pos_; }

    uint8_t u8() { return static_cast<uint8_t>(take(1)); }
    uint16_t u16() { return static_cast<uint16_t>(take(2)); }
    uint32_t u32() { return static_cast<uint32_t>(take(4)); }
    uint64_t u64() { return take(8); }
    int32_t s32() { return static_cast<int32_t>(u32()); }

    // Copies n bytes; on a short body the destination is zero-filled.
    void bytes(void *out, size_t n)
    {
        if (!need(n)) {
            std::memset(out, 0, n);
            return;
        }
        std::memcpy(out, p_ + pos_, n);
        pos_ += n;
    }
    // Copies at most n bytes of a fixed field into out[size], NUL-terminated and bounded.
    void string(char *out, size_t size, size_t n)
    {
        if (size == 0) return;
        const uint8_t *src = need(n) ? p_ + pos_ : nullptr;
        size_t copy = 0;
        if (src != nullptr) {
            while (copy < n && copy + 1 < size && src[copy] != '\0') copy++;
            std::memcpy(out, src, copy);
            pos_ += n;
        }
        out[copy] = '\0';
    }
    // A view of the next n bytes (empty, and failed, when they are not there).
    std::span<const uint8_t> view(size_t n)
    {
        if (!need(n)) return {};
        std::span<const uint8_t> s(p_ + pos_, n);
        pos_ += n;
        return s;
    }
    void skip(size_t n)
    {
        if (need(n)) pos_ += n;
    }
    // A reader of the next n bytes, advancing this one past them.
    wire_reader sub(size_t n)
    {
        if (!need(n)) return wire_reader(nullptr, 0).failed();
        wire_reader r(p_ + pos_, n);
        pos_ += n;
        return r;
    }

private:
    wire_reader &failed()
    {
        ok_ = false;
        return *this;
    }
    bool need(size_t n)
    {
        if (!ok_ || n > len_ - pos_) {
            ok_ = false;
            return false;
        }
        return true;
    }
    uint64_t take(size_t n)
    {
        if (!need(n)) return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < n; i++) v = v << 8 | p_[pos_ + i];
        pos_ += n;
        return v;
    }

    const uint8_t *p_;
    size_t len_;
    size_t pos_ = 0;
    bool ok_ = true;
};

class wire_writer {
public:
    wire_writer(void *buf, size_t size) : p_(static_cast<uint8_t *>(buf)), size_(size) {}

    bool ok() const { return ok_; }
    size_t len() const { return pos_; }
    uint8_t *data() const { return p_; }

    void u8(uint8_t v) { put(v, 1); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void u64(uint64_t v) { put(v, 8); }
    void bytes(const void *src, size_t n)
    {
        if (!need(n)) return;
        if (n) std::memcpy(p_ + pos_, src, n);
        pos_ += n;
    }
    void zeros(size_t n)
    {
        if (!need(n)) return;
        std::memset(p_ + pos_, 0, n);
        pos_ += n;
    }
    // A fixed field of n bytes holding the string (cut to n bytes), zero-padded.
    void string(const char *s, size_t n)
    {
        if (!need(n)) return;
        size_t len = s ? strnlen(s, n) : 0;
        std::memcpy(p_ + pos_, s, len);
        std::memset(p_ + pos_ + len, 0, n - len);
        pos_ += n;
    }
    // Overwrites a big-endian u16 written earlier (a length field, say).
    void patch_u16(size_t at, uint16_t v)
    {
        if (ok_ && at + 2 <= pos_) {
            p_[at] = static_cast<uint8_t>(v >> 8);
            p_[at + 1] = static_cast<uint8_t>(v);
        }
    }
    void patch_u32(size_t at, uint32_t v)
    {
        if (ok_ && at + 4 <= pos_)
            for (int i = 0; i < 4; i++) p_[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }

private:
    bool need(size_t n)
    {
        if (!ok_ || n > size_ - pos_) {
            ok_ = false;
            return false;
        }
        return true;
    }
    void put(uint64_t v, size_t n)
    {
        if (!need(n)) return;
        for (size_t i = 0; i < n; i++) p_[pos_ + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
        pos_ += n;
    }

    uint8_t *p_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};
