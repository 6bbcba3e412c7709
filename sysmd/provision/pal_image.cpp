// Image installation and the firmware tool: the bootrom read from its file and written over the
// MTD layer with read-back, the tool's run on an image, flash copies compared by MD5, the
// bootloader lock.
#include "sysmd/provision/pal_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/lib_utils.h"
#include "lib/base/ovra_error_codes.h"
#include "platform/file_read.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/provision/sysm_image.h"
#include "sysmd/provision/sysm_mtd.h"
#include "sysmd/sysm_crypto.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_root.h"

namespace {

// "/tmp/" + name within the path limit, else "".
std::string tmp_path(const char *name)
{
    // A null name gives the bare directory, which is no regular file. The limit is measured before
    // pal_sysroot maps the path; callers take the empty string to mean too long.
    std::string p = std::string(SYSM_TMP_DIR) + (name != nullptr ? name : "");
    return p.size() <= SYSM_IMAGE_PATH_MAX ? p : std::string();
}

// Reads all of fd (size bytes) into a fresh buffer; NULL on a short read.
uint8_t *read_all(int fd, uint64_t size)
{
    // One byte is asked for when size is 0, so that an empty file still yields a non-null buffer
    // and null keeps meaning failure. The caller frees the result.
    auto *buf = static_cast<uint8_t *>(malloc(size != 0 ? size : 1));
    if (buf == nullptr) return nullptr;
    uint64_t got = 0;
    while (got < size) {
        // Each round continues at offset got, so partial reads add up; end of file before size
        // bytes counts as failure.
        ssize_t n = pread(fd, buf + got, size - got, static_cast<off_t>(got));
        if (n <= 0) {
            free(buf);
            return nullptr;
        }
        got += static_cast<uint64_t>(n);
    }
    return buf;
}

// Writes from offset 0 with explicit offsets, so the position of fd does not matter. On false the
// bytes already written stay written.
bool write_all(int fd, const uint8_t *p, uint64_t len)
{
    uint64_t done = 0;
    while (done < len) {
        ssize_t n = pwrite(fd, p + done, len - done, static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

// Steps 5-7 of the installation: erase and write, then read back and judge. The image's size
// and data length were checked against nothing yet: both must fit the device.
int mtd_write_and_verify(const sysm_image *img)
{
    int fd = sysm_mtd_open(SYSM_MTD_DEVICE);
    if (fd < 0) return REMOTE_MGMT_ERROR_MTD_WRITE;
    sysm_mtd_info info{};
    if (sysm_mtd_info_get(fd, &info) != 0 || info.size == 0 || img->size > info.size ||
        sysm_image_data_len(img) > info.size) {
        close(fd);
        return REMOTE_MGMT_ERROR_MTD_WRITE;
    }
    // The erase covers the whole device, not just img->size bytes, and ends the old content, so a
    // check that may refuse the image has to stand before this line.
    if (sysm_mtd_erase(fd, 0, info.size) != 0 || !write_all(fd, img->data, img->size)) {
        close(fd);
        return REMOTE_MGMT_ERROR_MTD_WRITE;
    }
    fsync(fd);
    close(fd);

    fd = sysm_mtd_open(SYSM_MTD_DEVICE);
    if (fd < 0) return REMOTE_MGMT_ERROR_MTD_READ;
    sysm_image back{};
    if (sysm_mtd_info_get(fd, &info) != 0 || info.size == 0) {
        close(fd);
        return REMOTE_MGMT_ERROR_MTD_READ;
    }
    back.size = info.size;
    back.data = read_all(fd, back.size);
    close(fd);
    if (back.data == nullptr) return REMOTE_MGMT_ERROR_MTD_READ;
    int rc = 0;
    // The first failing test picks the code. Comparing both CRCs with those of img shows that the
    // flash holds this very image and not merely one that is consistent in itself.
    if (sysm_image_trailer_find(&back) != 0)
        rc = REMOTE_MGMT_ERROR_INVALID_FLASH_TAIL;
    else if (sysm_image_trailer_check(&back) != 0 ||
             sysm_image_data_crc(&back) != sysm_image_data_crc(img) ||
             sysm_image_trailer_crc(&back) != sysm_image_trailer_crc(img))
        rc = REMOTE_MGMT_ERROR_INVALID_FLASH_CRC;
    else if (sysm_image_type(&back) != SYSM_IMAGE_TYPE_BOOTROM)
        rc = REMOTE_MGMT_ERROR_INVALID_LOADER_PLATFORM;
    free(back.data);
    return rc;
}

}  // namespace

// The file is judged in memory before mtd_write_and_verify touches the flash, so an image refused
// here leaves the bootrom as it was. INVALID_IMAGE codes speak of the file, INVALID_FLASH codes of
// the read-back.
int sysm_bootrom_install(const char *name)
{
    std::string rel = tmp_path(name);
    if (rel.empty()) return REMOTE_MGMT_ERROR_FILE_NOT_FOUND;
    std::string path = pal_sysroot(rel);
    int fd = pal_file_open_regular(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW);
    // EINVAL: there, but no regular file (a folder, a FIFO): unreadable, as before.
    if (fd < 0)
        return errno == EINVAL ? REMOTE_MGMT_ERROR_FILE_READ : REMOTE_MGMT_ERROR_FILE_NOT_FOUND;
    struct stat st;
    sysm_image img{};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return REMOTE_MGMT_ERROR_FILE_READ;
    }
    // The size comes from the open descriptor, not from the path, so it belongs to the file being
    // read; if that file shrinks meanwhile, read_all fails.
    img.size = static_cast<uint64_t>(st.st_size);
    img.data = read_all(fd, img.size);
    close(fd);
    if (img.data == nullptr) return REMOTE_MGMT_ERROR_FILE_READ;
    int rc;
    if (sysm_image_trailer_find(&img) != 0)
        rc = REMOTE_MGMT_ERROR_INVALID_IMAGE_TAIL;
    else if (sysm_image_trailer_check(&img) != 0)
        rc = REMOTE_MGMT_ERROR_INVALID_IMAGE_CRC;
    else if (sysm_image_type(&img) != SYSM_IMAGE_TYPE_BOOTROM)
        rc = REMOTE_MGMT_ERROR_INVALID_LOADER_PLATFORM;
    else
        rc = mtd_write_and_verify(&img);
    free(img.data);
    return rc;
}

int sysm_bootloader_lock(int lock)
{
    char buf[20] = {};
    strcpy(buf, lock == 1 ? "lock" : "unlock");
    // All 20 bytes are handed over, so the word is followed by zeros: 16 after "lock", 14 after
    // "unlock". A lock value other than 1 unlocks.
    return file_write_buffer(SYSM_BOOTLOADER_FILE, buf, sizeof buf) == 0 ? 0 : RESULT_ERROR;
}

std::vector<std::string> sysm_firmware_tool_args(const char *path)
{
    // Only the program's path is mapped here; the image path goes in as given, so callers map it
    // first, as sysm_firmware_accept does.
    return {pal_sysroot(SYSM_FWTOOL_PATH), "-i", "-", path != nullptr ? path : ""};
}

int sysm_firmware_check(const char *path)
{
    if (path == nullptr) return REMOTE_MGMT_ERROR_FWTOOL_PARSE;
    char out[4096];
    pal_run_io io{};
    io.output = out;
    io.output_size = sizeof out;
    io.merge_stderr = true;
    int st = pal_run(sysm_firmware_tool_args(path), &io);
    return sysm_firmware_judge(st, out);
}

int sysm_firmware_accept(const char *name)
{
    std::string rel = tmp_path(name);
    if (rel.empty()) return REMOTE_MGMT_ERROR_FWTOOL_PARSE;
    int rc = sysm_firmware_check(pal_sysroot(rel).c_str());
    if (rc == REMOTE_MGMT_ERROR_FIRMWARE_OLDER_VERSION ||
        rc == REMOTE_MGMT_ERROR_FIRMWARE_ALREADY_INSTALLED ||
        rc == REMOTE_MGMT_ERROR_INVALID_VERSION)
        return 0;
    return rc;
}

// The digest is valid only after a return of 0. The path is opened as given, so callers map it
// with pal_sysroot first; a symbolic link as its last part is refused.
int sysm_file_md5(uint8_t digest[16], const char *path)
{
    int fd = pal_file_open_regular(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return RESULT_ERROR;
    const sysm_crypto *lib = sysm_crypto_get();
    if (lib == nullptr) {
        close(fd);
        return RESULT_ERROR;
    }
    EVP_MD_CTX *ctx = lib->EVP_MD_CTX_new();
    // OpenSSL's calls return 1 on success. Without a context rc is already an error, so the loop
    // and the final step are skipped and EVP_MD_CTX_free gets null, which it ignores.
    int rc = ctx != nullptr && lib->EVP_DigestInit_ex(ctx, lib->EVP_md5(), nullptr) == 1
                 ? 0
                 : RESULT_ERROR;
    uint8_t buf[SYSM_COPY_BLOCK];
    while (rc == 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0 || lib->EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n)) != 1)
            rc = RESULT_ERROR;
    }
    unsigned int len = 0;
    if (rc == 0 && lib->EVP_DigestFinal_ex(ctx, digest, &len) != 1) rc = RESULT_ERROR;
    lib->EVP_MD_CTX_free(ctx);
    close(fd);
    return rc;
}

int sysm_flash_install(const char *source, const char *destination)
{
    std::string src = pal_sysroot(std::string(SYSM_TMP_DIR) + (source ? source : ""));
    std::string dst = pal_sysroot(std::string(SYSM_FLASH_DIR) + (destination ? destination : ""));
    uint8_t want[16], got[16];
    // The source is hashed and opened before the destination, because O_TRUNC empties an existing
    // file there: a missing or unreadable source leaves it untouched.
    if (sysm_file_md5(want, src.c_str()) != 0) return RESULT_ERROR;
    int in = pal_file_open_regular(AT_FDCWD, src.c_str(), O_RDONLY | O_NOFOLLOW);
    if (in < 0) return RESULT_ERROR;
    int out = pal_file_open_regular(AT_FDCWD, dst.c_str(),
                                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (out < 0) {
        close(in);
        return -1;
    }
    uint8_t buf[SYSM_COPY_BLOCK];
    int rc = 0;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            rc = RESULT_ERROR;
            break;
        }
        // A short write (a full file system) leaves the copy short: the digests then differ.
        ssize_t done = 0;
        // With a block of 1,024 bytes and a first write of 600, the next round writes the
        // remaining 424 from buf + 600.
        while (done < n) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w <= 0) break;
            done += w;
        }
        if (done < n) {
            rc = RESULT_ERROR;
            break;
        }
    }
    fsync(in);
    fsync(out);
    close(in);
    close(out);
    // A failed read or write returns here, before the comparison. The second digest comes from
    // reading the destination again, not from the buffers written.
    if (rc != 0) return rc;
    if (sysm_file_md5(got, dst.c_str()) != 0) return RESULT_ERROR;
    return memcmp(want, got, sizeof want) == 0 ? 0 : RESULT_ERROR;
}
