// Image checks and installation: the firmware tool's JSON line, bootrom trailers and the MTD
// write with read-back, flash copies compared by MD5, the bootloader lock.
#include "sysmd/provision/sysm_image.h"

#include <fcntl.h>
#include <json.h>
#include <openssl/evp.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/lib_utils.h"
#include "lib/base/ovra_error_codes.h"
#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/provision/sysm_mtd.h"
#include "sysmd/sysm_error_codes.h"
#include "sysmd/sysm_hal.h"
#include "sysmd/sysm_job.h"
#include "sysmd/sysm_root.h"

namespace {

// The platform name a transfer child compares with (see sysm_firmware_platform_prefetch).
bool platform_cached = false;
char platform_cache[HAL_PLATFORM_NAME_SIZE + 1];

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// "/tmp/" + name within the path limit, else "".
std::string tmp_path(const char *name)
{
    std::string p = std::string(SYSM_TMP_DIR) + (name != nullptr ? name : "");
    return p.size() <= SYSM_IMAGE_PATH_MAX ? p : std::string();
}

// Reads all of fd (size bytes) into a fresh buffer; NULL on a short read.
uint8_t *read_all(int fd, uint64_t size)
{
    auto *buf = static_cast<uint8_t *>(malloc(size != 0 ? size : 1));
    if (buf == nullptr) return nullptr;
    uint64_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, buf + got, size - got, static_cast<off_t>(got));
        if (n <= 0) {
            free(buf);
            return nullptr;
        }
        got += static_cast<uint64_t>(n);
    }
    return buf;
}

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

int version_compare(const int v[3])
{
    for (int i = 0; i < 3; i++) {
        int64_t running = sysm_gp != nullptr ? sysm_gp->version[i] : 0;
        if (v[i] > running) return 0;
        if (v[i] < running) return REMOTE_MGMT_ERROR_FIRMWARE_OLDER_VERSION;
    }
    return REMOTE_MGMT_ERROR_FIRMWARE_ALREADY_INSTALLED;
}

// Steps 4-7 of the firmware check on the tool's line.
int firmware_json_judge(const char *line)
{
    fjson_object *obj = fjson_tokener_parse(line);
    if (obj == nullptr) return REMOTE_MGMT_ERROR_FWTOOL_PARSE;
    int rc = 0;
    fjson_object *member = nullptr;
    if (!fjson_object_object_get_ex(obj, "Platform", &member)) {
        rc = REMOTE_MGMT_ERROR_INVALID_PLATFORM;
    } else {
        char platform[HAL_PLATFORM_NAME_SIZE + 1] = {};
        if (platform_cached)
            memcpy(platform, platform_cache, sizeof platform);
        else if (hal_platform_name_get(platform) != 0)
            platform[0] = '\0';
        const char *text = fjson_object_get_string(member);
        if (text == nullptr || strcmp(text, platform) != 0) rc = REMOTE_MGMT_ERROR_INVALID_PLATFORM;
    }
    if (rc == 0) {
        const char *text = nullptr;
        if (fjson_object_object_get_ex(obj, "OSVersion", &member))
            text = fjson_object_get_string(member);
        int v[3] = {};
        regex_t re;
        bool ok = false;
        if (text != nullptr &&
            regcomp(&re, "^[0-9]+.[0-9]+.[0-9]+$", REG_EXTENDED | REG_NOSUB) == 0) {
            ok = regexec(&re, text, 0, nullptr, 0) == 0 &&
                 sscanf(text, "%d.%d.%d", &v[0], &v[1], &v[2]) == 3;
            regfree(&re);
        }
        rc = ok ? version_compare(v) : REMOTE_MGMT_ERROR_INVALID_VERSION;
    }
    fjson_object_put(obj);
    return rc;
}

}  // namespace

uint32_t sysm_file_type(const char *name)
{
    if (name == nullptr) return SYSM_FILE_UNKNOWN;
    const char *dot = strrchr(name, '.');
    if (dot == nullptr || dot == name) return SYSM_FILE_UNKNOWN;
    if (strcmp(dot + 1, "bix") == 0) return SYSM_FILE_FIRMWARE;
    if (strcmp(dot + 1, "rom") == 0) return SYSM_FILE_BOOTROM;
    if (strcmp(dot + 1, "conf") == 0) return SYSM_FILE_CONFIG;
    return SYSM_FILE_UNKNOWN;
}

const char *sysm_file_type_name(uint32_t type)
{
    switch (type) {
        case SYSM_FILE_FIRMWARE:
            return "firmware";
        case SYSM_FILE_BOOTROM:
            return "bootrom";
        case SYSM_FILE_CONFIG:
            return "config";
        case SYSM_FILE_RUNNING_CONFIG:
            return "running-config";
        default:
            return "file";
    }
}

uint32_t sysm_image_type(const sysm_image *img)
{
    return be32(img->trailer + 8);
}
uint32_t sysm_image_data_crc(const sysm_image *img)
{
    return be32(img->trailer + 12);
}
uint32_t sysm_image_data_len(const sysm_image *img)
{
    return be32(img->trailer + 16);
}
uint32_t sysm_image_trailer_crc(const sysm_image *img)
{
    return be32(img->trailer + 20);
}

int sysm_image_trailer_find(sysm_image *img)
{
    if (img == nullptr || img->data == nullptr || img->size < SYSM_IMAGE_TRAILER_SIZE)
        return REMOTE_MGMT_ERROR;
    // Backwards from the last start that leaves 24 bytes: the first hit is the last trailer.
    // One pass over the image (O(n)); the magic's first byte is tested before the rest.
    const uint8_t *base = img->data;
    for (size_t pos = static_cast<size_t>(img->size - SYSM_IMAGE_TRAILER_SIZE) + 1; pos-- > 0;) {
        if (base[pos] != '#' ||
            memcmp(base + pos, SYSM_IMAGE_TRAILER_MAGIC, SYSM_IMAGE_MAGIC_SIZE) != 0)
            continue;
        memcpy(img->trailer, base + pos, SYSM_IMAGE_TRAILER_SIZE);
        return 0;
    }
    return REMOTE_MGMT_ERROR;
}

int sysm_image_trailer_check(const sysm_image *img)
{
    uint32_t len = sysm_image_data_len(img);
    if (len > img->size || crc32_calc(img->data, len) != sysm_image_data_crc(img))
        return REMOTE_MGMT_ERROR;
    uint8_t t[SYSM_IMAGE_TRAILER_SIZE];
    memcpy(t, img->trailer, sizeof t);
    memset(t + 20, 0, 4);
    return crc32_calc(t, sizeof t) == sysm_image_trailer_crc(img) ? 0 : REMOTE_MGMT_ERROR;
}

int sysm_bootrom_install(const char *name)
{
    std::string rel = tmp_path(name);
    if (rel.empty()) return REMOTE_MGMT_ERROR_FILE_NOT_FOUND;
    std::string path = pal_sysroot(rel);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return REMOTE_MGMT_ERROR_FILE_NOT_FOUND;
    struct stat st;
    sysm_image img{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return REMOTE_MGMT_ERROR_FILE_READ;
    }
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
    return file_write_buffer(SYSM_BOOTLOADER_FILE, buf, sizeof buf) == 0 ? 0 : RESULT_ERROR;
}

void sysm_firmware_platform_prefetch(bool ask)
{
    platform_cached = false;
    memset(platform_cache, 0, sizeof platform_cache);
    if (!ask) return;
    if (hal_platform_name_get(platform_cache) != 0)
        memset(platform_cache, 0, sizeof platform_cache);
    platform_cached = true;
}

int sysm_firmware_judge(int status, const char *output)
{
    if (output == nullptr || (status < 0 && status != PAL_PROGRAM_SIGNALED))
        return REMOTE_MGMT_ERROR_FWTOOL_PARSE;
    // The first line, newline removed, at most 1,024 bytes.
    size_t n = strcspn(output, "\n");
    if (n == 0) return REMOTE_MGMT_ERROR_FWTOOL_PARSE;
    if (n > SYSM_FWTOOL_LINE_MAX) n = SYSM_FWTOOL_LINE_MAX;
    std::string line(output, n);
    if (line == "CRC error") return REMOTE_MGMT_ERROR_FWTOOL_INVALID_CRC;
    if (line == "unable to extract trailer") return REMOTE_MGMT_ERROR_FWTOOL_INVALID_HDR;
    if (line == "Data not found") return REMOTE_MGMT_ERROR_FIRMWARE_OLDER_VERSION;
    return firmware_json_judge(line.c_str());
}

std::vector<std::string> sysm_firmware_tool_args(const char *path)
{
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

int sysm_file_md5(uint8_t digest[16], const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return RESULT_ERROR;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    int rc = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 ? 0 : RESULT_ERROR;
    uint8_t buf[SYSM_COPY_BLOCK];
    while (rc == 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0 || EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n)) != 1) rc = RESULT_ERROR;
    }
    unsigned int len = 0;
    if (rc == 0 && EVP_DigestFinal_ex(ctx, digest, &len) != 1) rc = RESULT_ERROR;
    EVP_MD_CTX_free(ctx);
    close(fd);
    return rc;
}

int sysm_flash_install(const char *source, const char *destination)
{
    std::string src = pal_sysroot(std::string(SYSM_TMP_DIR) + (source ? source : ""));
    std::string dst = pal_sysroot(std::string(SYSM_FLASH_DIR) + (destination ? destination : ""));
    uint8_t want[16], got[16];
    if (sysm_file_md5(want, src.c_str()) != 0) return RESULT_ERROR;
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return RESULT_ERROR;
    int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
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
    if (rc != 0) return rc;
    if (sysm_file_md5(got, dst.c_str()) != 0) return RESULT_ERROR;
    return memcmp(want, got, sizeof want) == 0 ? 0 : RESULT_ERROR;
}

namespace {

// "verify firmware": the tool reads the whole image, so it runs as a job of its own queue.
sysm_job_queue verify_jobs = {"Firmware verify", 60000, 0, nullptr, nullptr, 0, {}, {}, false};

}  // namespace

int sysm_verify_firmware_cmd(cli_context *ctx, int argc, char **argv)
{
    if (argc < 1) return 1;
    // Beside the loop when the answer can wait, else in place within the same limit.
    return sysm_job_submit(&verify_jobs, ctx, [path = std::string(argv[0])](sysm_job *job) {
        sysm_job_program(
            job, sysm_firmware_tool_args(path.c_str()),
            [](sysm_job *job, int status, const std::string &output) {
                sysm_job_finish(job, sysm_firmware_judge(status, output.c_str()) != 0 ? 1 : 0);
            },
            {}, SYSM_JOB_MERGE_STDERR);
    });
}
