// The received file's names, creation, stamp and end, and the drain behind a cancel, for
// every receiver. A partial file goes when its transfer does not end, unless it is kept for
// a resume; only a program killed outright leaves one unmarked, and the next download of
// that name replaces it.
#include "xfer/receive_common.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "serial/com.h"

namespace {

constexpr size_t NAME_SIZE = 80;       // a joined batch name and its NUL
constexpr int FREE_NAME_NUMBERS = 99;  // taken names tried with a number before giving up
constexpr int32_t DROP_LIMIT_CLOCKS = 182;  // ten seconds at the most
constexpr char PART_MARK[] = ".part";
constexpr size_t PATH_LENGTH_MAX = 80;  // the longest name a menu gives
constexpr char STAND_IN = '_';          // for a byte of a received name that is not plain
constexpr size_t COPY_CHUNK = 1024;

std::array<char, NAME_SIZE> batch_name = {};
const char* file_name = nullptr;
dos_file* file = nullptr;
std::array<char, PATH_LENGTH_MAX + sizeof PART_MARK> partial_name = {};
bool partial = false;  // partial_name is on disk, not yet renamed

constexpr int64_t BEYOND_32_BITS = int64_t{UINT32_MAX} + 1;
constexpr int64_t BEYOND_ANY_FILE = INT64_MAX;  // an off_t holds no more

// scanf's "%lld" and "%lo" over the bytes up to end: spaces, a sign, digits. The magnitude
// stops growing at BEYOND_ANY_FILE, which is all a caller needs to know of it. False when no
// digit is there.
bool read_number(const uint8_t*& p, const uint8_t* end, int base, int64_t& value) {
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    const uint8_t* digits = p;
    int64_t magnitude = 0;
    for (; p < end && *p >= '0' && *p < '0' + base; ++p) {
        int digit = *p - '0';
        magnitude = magnitude > (BEYOND_ANY_FILE - digit) / base ? BEYOND_ANY_FILE : magnitude * base + digit;
    }
    if (p == digits) return false;
    value = negative ? -magnitude : magnitude;
    return true;
}

// Length and time from the text behind the name; no size, or a negative one, counts as 0.
void read_size_and_time(const uint8_t* p, const uint8_t* end, recv_header& info) {
    int64_t size = 0, seconds = 0;
    if (!read_number(p, end, 10, size)) return;
    info.size_too_big = size >= BEYOND_ANY_FILE;
    info.size = size < 0 || info.size_too_big ? 0 : size;
    if (!read_number(p, end, 8, seconds)) return;
    // As strtoul reads it: too many digits give all ones, a minus sign negates.
    bool too_big = seconds >= BEYOND_32_BITS || seconds <= -BEYOND_32_BITS;
    info.time = too_big ? UINT32_MAX : static_cast<uint32_t>(seconds);
}

bool is_dot_name(const char* name, size_t length) {
    return length == 0 || (name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.')));
}

// The portable file name characters: letters, digits, ".", "_" and "-".
bool is_plain(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// Every other byte of a received name gets the stand-in, before it is shown or created: a
// control byte would act on the screen of whoever lists the name, a shell's special byte on
// whoever types it, a byte above 127 is no character of the host's. So does a leading "."
// (a hidden file, such as a shell's start-up file) and a leading "-" (read as an option).
void make_plain(char* name, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<uint8_t>(name[i]);
        if (!is_plain(c) || (i == 0 && (c == '.' || c == '-'))) name[i] = STAND_IN;
    }
}

// Directory, one backslash and the received name into batch_name; number, when not 0, is
// added to the stem to make a free name. A name that does not fit loses the end of its stem
// first, so that its extension stays. False when no usable name fits.
bool join_name(const char* dir, const char* name, size_t length, int number) {
    size_t dir_length = std::strlen(dir);
    // A directory that already ends in a backslash (a drive's root) gets no second one.
    size_t separator = dir_length > 0 && dir[dir_length - 1] == '\\' ? 0 : 1;
    if (dir_length + separator >= NAME_SIZE - 1) return false;
    size_t room = NAME_SIZE - 1 - dir_length - separator;

    std::array<char, 8> digits = {};
    size_t digits_length = 0;
    if (number) digits_length = static_cast<size_t>(std::snprintf(digits.data(), digits.size(), "%d", number));

    size_t extension = 0;  // from the last dot on; a leading dot starts no extension
    for (size_t i = length; i-- > 1;)
        if (name[i] == '.') {
            extension = length - i;
            break;
        }
    size_t stem = length - extension;
    if (stem + digits_length + extension > room) {
        if (digits_length + extension >= room) extension = 0;  // then the whole name is cut
        if (digits_length >= room) return false;
        stem = room - digits_length - extension;
    }
    std::array<char, NAME_SIZE> last = {};
    size_t last_length = 0;
    auto append = [&last, &last_length](const char* text, size_t n) {
        std::memcpy(last.data() + last_length, text, n);
        last_length += n;
    };
    append(name, stem);
    append(digits.data(), digits_length);
    append(name + length - extension, extension);
    std::snprintf(batch_name.data(), batch_name.size(), "%s%s%.*s", dir, separator ? "\\" : "",
                  static_cast<int>(last_length), last.data());
    return true;
}

// The partial name of a final one into partial_name; false when it does not fit.
bool name_partial(const char* final_name) {
    int length = std::snprintf(partial_name.data(), partial_name.size(), "%s%s", final_name, PART_MARK);
    return length > 0 && static_cast<size_t>(length) < partial_name.size();
}

// A partial file nobody holds: what a killed program left, or one kept for a resume.
bool partial_left_alone() {
    return file_kind(partial_name.data()) == FILE_PLAIN && !file_in_use(partial_name.data());
}

// The partial name's place: free, or taken by what a killed program left (nobody holds it),
// which goes. A partial another Morvex is writing, or anything else there, keeps it.
bool free_partial_place() {
    int kind = file_kind(partial_name.data());
    if (kind == FILE_NONE) return true;
    if (!partial_left_alone()) return false;
    return file_remove(partial_name.data()) == 0;
}

// The file created new under partial_name; null when it cannot be.
dos_file* create_partial() {
    dos_file* created = file_open(partial_name.data(), "wxb");
    partial = created != nullptr;
    return created;
}

// The DOS stamp of a header's time, the way the sender made it: at zero offset from UTC.
bool stamp_of(uint32_t time, dos_stamp& stamp) {
    env_put("TZ=GMT0GMT");
    tz_reread();
    std::tm fields{};
    if (!time_to_local(static_cast<int32_t>(time), &fields)) return false;
    stamp.date = static_cast<uint16_t>((fields.tm_mday & 0x1F) | (((fields.tm_mon + 1) & 0x0F) << 5) |
                                       (((fields.tm_year - 80) & 0x7F) << 9));
    stamp.time = static_cast<uint16_t>(((fields.tm_sec / 2) & 0x1F) | ((fields.tm_min & 0x3F) << 5) |
                                       ((fields.tm_hour & 0x1F) << 11));
    return true;
}

bool stamp_file(const char* name, uint32_t time) {
    dos_stamp stamp{};
    if (!stamp_of(time, stamp)) return false;
    dos_file* stamped = file_open(name, "rb");
    if (!stamped) return false;
    file_set_stamp(stamped, stamp.time, stamp.date);
    file_close(stamped);
    return true;
}

// The kept partial file of this name, when it is the one a resume of info may take up: left
// by nobody but us, marked with the time offered, and no longer than the size offered. Its
// length, or -1.
int64_t kept_length(const recv_header& info) {
    dos_stamp wanted{};
    if (info.time == 0 || !partial_left_alone() || !stamp_of(info.time, wanted)) return -1;
    dos_file* kept = file_open(partial_name.data(), "rb");
    if (!kept) return -1;
    dos_stamp stamp = file_get_stamp(kept);
    int64_t length = file_seek(kept, 0, SEEK_END) == 0 ? file_tell(kept) : -1;
    file_close(kept);
    bool same = stamp.date == wanted.date && stamp.time == wanted.time;
    return same && length >= 0 && length <= info.size ? length : -1;
}

// The kept partial file taken up again: the files here can only be made new, so its bytes
// go into a new one of its name (the old one read while it is already unlinked). Null when
// that fails; what was copied is then removed.
dos_file* resume_partial(int64_t length) {
    dos_file* kept = file_open(partial_name.data(), "rb");
    if (!kept) return nullptr;
    dos_file* created = nullptr;
    if (file_remove(partial_name.data()) == 0) created = create_partial();
    std::array<uint8_t, COPY_CHUNK> chunk = {};
    for (int64_t copied = 0; created && copied < length;) {
        size_t got = file_read(kept, chunk.data(), chunk.size());
        if (got == 0 || file_write(created, chunk.data(), got) != got) {
            file = created;
            recv_discard();
            created = nullptr;
        }
        copied += static_cast<int64_t>(got);
    }
    file_close(kept);
    return created;
}

}  // namespace

void recv_drop_input(int32_t quiet, bool cancelling) {
    int32_t start = elapsed_clock(), last = start, cancelled = start;
    for (;;) {
        int32_t now = elapsed_clock();
        if (now - last >= quiet || now - start >= DROP_LIMIT_CLOCKS) return;
        // The user may leave a drop, but not the drain behind a cancel: that is the leaving.
        if (!cancelling && xfer_user_left(start)) return;
        if (com_ready()) {
            com_getc();
            last = now;
            if (cancelling && now - cancelled >= RECV_QUIET_CLOCKS) {
                xfer_cancel();
                cancelled = now;
            }
        } else if (!com_carrier()) {
            return;
        }
    }
}

dos_file* recv_create_offered(const char* dir, uint8_t* header, size_t length, recv_header& info, bool resume,
                              int64_t* resumed) {
    info = {};
    if (resumed) *resumed = 0;
    char* text = reinterpret_cast<char*>(header);
    const char* name_end = static_cast<const char*>(std::memchr(text, '\0', length));
    size_t name_length = name_end ? static_cast<size_t>(name_end - text) : length;
    if (name_end && name_length + 1 < length) read_size_and_time(header + name_length + 1, header + length, info);
    if (info.size_too_big) return nullptr;  // it could only be cut short: nothing is created

    // Only the last component counts: drive and directories of the far end mean nothing here.
    char* base = text;
    for (size_t i = 0; i < name_length; ++i)
        if (text[i] == ':' || text[i] == '\\' || text[i] == '/') base = text + i + 1;
    size_t base_length = name_length - static_cast<size_t>(base - text);
    if (is_dot_name(base, base_length)) return nullptr;
    make_plain(base, base_length);

    file_name = batch_name.data();
    for (int number = 0; number <= FREE_NAME_NUMBERS; ++number) {
        if (!join_name(dir, base, base_length, number)) return nullptr;
        if (file_kind(batch_name.data()) != FILE_NONE) continue;
        if (!name_partial(batch_name.data())) return nullptr;
        if (int64_t kept = resume ? kept_length(info) : -1; kept >= 0) {
            file = resume_partial(kept);
            if (file && resumed) *resumed = kept;
            return file;
        }
        if (!free_partial_place()) continue;
        if ((file = create_partial())) return file;
    }
    return nullptr;
}

// A link there is replaced once the file is complete, never written through (it may lead
// anywhere). A device there is written as named, as it always was.
dos_file* recv_create_named(const char* path) {
    file_name = path;
    if (file_kind(path) == FILE_OTHER) return file = file_open(path, "wb");
    if (!name_partial(path) || !free_partial_place()) return nullptr;
    return file = create_partial();
}

const char* recv_name() { return file_name; }

bool recv_write(const uint8_t* data, size_t length) { return length == 0 || file_write(file, data, length) == length; }

namespace {
// Blocks gathered for the file: a stream of 1K blocks costs a write per 32 KiB at best, not
// one per block.
constexpr size_t GATHER_SIZE = 32 * 1024;
std::array<uint8_t, GATHER_SIZE> gathered = {};
size_t gathered_length = 0;
}  // namespace

bool recv_gather(const uint8_t* data, size_t length) {
    if (gathered_length + length > GATHER_SIZE && !recv_flush()) return false;
    if (length > GATHER_SIZE) return recv_write(data, length);
    std::memcpy(gathered.data() + gathered_length, data, length);
    gathered_length += length;
    return true;
}

bool recv_flush() {
    size_t length = gathered_length;
    gathered_length = 0;
    return recv_write(gathered.data(), length);
}

int recv_close() {
    bool written = recv_flush();
    int closed = file_close(file);
    file = nullptr;
    return written ? closed : -1;
}

bool recv_keep(uint32_t time, bool replace) {
    if (!partial) return true;  // written as named
    if (time != 0) stamp_file(partial_name.data(), time);
    if (replace) file_remove(file_name);
    if (file_rename(partial_name.data(), file_name) != 0) return false;
    partial = false;
    return true;
}

void recv_keep_partial(uint32_t time) {
    if (file) recv_close();
    if (partial && time != 0 && stamp_file(partial_name.data(), time)) partial = false;
    recv_discard();
}

void recv_discard() {
    if (file) recv_close();
    if (partial) file_remove(partial_name.data());
    partial = false;
}
