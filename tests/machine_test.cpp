// The emulated PC as a whole: the virtual clock, interrupt delivery, the BIOS data area,
// halting, and the DOS time and file operations.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "pc/dos_time.h"
#include "pc/pc.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/test_data.h"

using namespace testing_support;

namespace {

using MachineModel = MachineTest;

// The wait loop has no body and ends only because each call that asks for the ticks lets the
// virtual clock move on. Time lands exactly on the first tick, not past it, which is why the
// checks can ask for equality.
TEST_F(MachineModel, ClockJumpsWhileTheProgramWaitsForATick) {
    uint16_t start = timer_ticks();
    while (timer_ticks() == start) {
    }
    EXPECT_EQ(now(), platform::next_tick_us(0));
    delay_ms(1500);
    EXPECT_EQ(now(), platform::next_tick_us(0) + 1500 * MS);
    EXPECT_EQ(elapsed_clock(), static_cast<int32_t>(platform::ticks_at(now())));
}

// On the virtual clock's rules every platform call services the devices, except a register
// access that leaves them as they were: a byte waiting on the line stays there through them.
TEST_F(MachineModel, RegisterAccessesThatChangeNothingNeedNoService) {
    constexpr uint16_t BASE = 0x2F8, IER = 1, LCR = 3, MCR = 4, LSR = 5, SCR = 7;
    // 0x0B sets DTR, RTS and OUT2. The modem control and scratch values go in before the byte is
    // delivered, so that writing the same values again below changes nothing.
    port_out(BASE + MCR, 0x0B);
    port_out(BASE + SCR, 0x5A);
    line.deliver("x");
    for (uint16_t reg : {IER, LCR, MCR, SCR}) port_in(static_cast<uint16_t>(BASE + reg));
    port_out(BASE + MCR, 0x0B);
    // Writing back what was just read leaves the line control register as it was, whatever it
    // held.
    port_out(BASE + LCR, port_in(BASE + LCR));
    port_out(BASE + SCR, 0x5A);
    irq_disable();
    irq_enable();
    // This check has to come before the status read, which takes the byte off the line and so
    // empties the queue.
    EXPECT_EQ(line.queued(), 1u);
    EXPECT_EQ(port_in(BASE + LSR) & 0x01, 0x01) << "a status read services: the byte is in";
    EXPECT_EQ(line.queued(), 0u);
}

// Three cases: a wait with no key to come, which must end as halted and not hang; the same wait
// with a key due at 3 s, where the clock jumps straight to the key; and a polling loop that would
// never end by itself, stopped by the clock's limit at exactly 10 s.
TEST_F(MachineModel, HaltsWhenNothingCanEverHappen) {
    Outcome o = run([] { kbd_get(); });
    EXPECT_EQ(o.kind, Outcome::HALTED);
    machine.keyboard().press('k', 3 * SEC);
    int key = 0;
    EXPECT_EQ(run([&] { key = kbd_get(); }).kind, Outcome::RETURNED);
    EXPECT_EQ(key, 'k');
    EXPECT_EQ(now(), 3 * SEC);
    clock.stop_at(10 * SEC);
    EXPECT_EQ(run([] {
                  for (;;) timer_ticks();
              }).kind,
              Outcome::HALTED);
    EXPECT_EQ(now(), 10 * SEC);
}

// An interrupt handler takes no arguments, so it reaches the test's counter through this pointer.
// It must be set before the vector is installed.
int* interrupt_count = nullptr;

void count_interrupt() {
    ++*interrupt_count;
    // The end-of-interrupt command to the interrupt controller. Without it the controller holds
    // back further requests of the same or lower priority.
    port_out(0x20, 0x20);
}

TEST_F(MachineModel, InterruptsRespectTheFlagTheMaskAndOut2) {
    int* counter = static_cast<int*>(heap_alloc(sizeof(int)));
    *counter = 0;
    interrupt_count = counter;
    // Hardware interrupts 0 to 7 use vectors 8 to 15, so IRQ 3, the line of the port at 0x2F8, is
    // vector 0x0B.
    sys_set_vector(0x0B, count_interrupt);
    port_out(0x2F9, 0x01);  // IER: received data
    line.deliver("a");
    port_in(0x2FD);
    EXPECT_EQ(*counter, 0) << "OUT2 off, IRQ 3 masked";
    port_out(0x2FC, 0x08);
    // A set bit masks its line. 0xB0 is 1011 0000, so bit 3 is clear and IRQ 3 may pass, while 4,
    // 5 and 7 stay masked.
    port_out(0x21, 0xB0);
    irq_disable();
    port_in(0x2FD);
    EXPECT_EQ(*counter, 0) << "interrupts disabled";
    irq_enable();
    // No port access stands between enabling and this check, so the request held back while
    // interrupts were off is delivered by irq_enable itself, and once only.
    EXPECT_EQ(*counter, 1);
    heap_free(counter);
}

TEST_F(MachineModel, BiosDataAreaListsWiredPortsAndTheTick) {
    EXPECT_EQ(mem_read_word(0x0040, 0x0000), 0);
    EXPECT_EQ(mem_read_word(0x0040, 0x0002), 0x2F8);
    // The same word through another segment: 0x0040 * 16 + 2 and 0x0000 * 16 + 0x0402 are both
    // linear address 0x402.
    EXPECT_EQ(mem_read_word(0x0000, 0x0402), 0x2F8);
    EXPECT_EQ(port_in(0x3F8), 0xFF) << "nothing answers at an unwired base";
}

TEST_F(MachineModel, KeyboardLineInputEditsAndNeverOverflows) {
    machine.keyboard().type("abc\bdefgh");
    machine.keyboard().press_extended(platform::scan::LEFT);
    machine.keyboard().type("\r");
    // Room for four characters and the NUL. The backspace takes the c away, d and e fill the
    // buffer to "abde", and f, g and h are refused. The left arrow adds nothing, and the carriage
    // return ends the input.
    char buffer[5];
    kbd_gets(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "abde");
    EXPECT_EQ(screen_row(1), "abde") << "the echo shows what was kept";
}

TEST_F(MachineModel, TimeZoneAndStampConversions) {
    env_put("TZ=GMT0GMT");
    // The zone is read again after each change of TZ, so that the conversions that follow use the
    // new one.
    tz_reread();
    std::tm fields{};
    // Years count from 1900 and months from 0, so these fields are 4 March 1992, 12:34:56.
    fields.tm_year = 92;
    fields.tm_mon = 2;
    fields.tm_mday = 4;
    fields.tm_hour = 12;
    fields.tm_min = 34;
    fields.tm_sec = 56;
    EXPECT_EQ(time_from_local(&fields), 699712496);
    std::tm back{};
    time_to_local(699712496, &back);
    EXPECT_EQ(back.tm_year, 92);
    EXPECT_EQ(back.tm_mday, 4);
    EXPECT_EQ(back.tm_sec, 56);
    fields.tm_year = 140;  // after 2038 a signed 32-bit count cannot hold it
    EXPECT_EQ(time_from_local(&fields), -1);
    env_put("TZ=EST5EDT");
    tz_reread();
    fields.tm_year = 92;
    // Early March is standard time in this zone, so the difference is five hours with no daylight
    // hour taken off.
    EXPECT_EQ(time_from_local(&fields), 699712496 + 5 * 3600);

    dos_stamp s = platform::stamp_from_unix(699712496);
    // The date packs years since 1980, month and day: 12 * 512 + 3 * 32 + 4 = 0x1864. The time
    // packs hours, minutes and half seconds: 12 * 2048 + 34 * 32 + 28 = 0x645C. These are the UTC
    // fields although TZ is still EST5EDT, so the zone plays no part in stamps. The second is
    // even, so the way back is exact.
    EXPECT_EQ(s.date, 0x1864);
    EXPECT_EQ(s.time, 0x645C);
    EXPECT_EQ(platform::unix_from_stamp(s), 699712496);
}

TEST_F(MachineModel, FilesTakeDosNamesAndStamps) {
    ::mkdir(path("SUB").c_str(), 0755);
    dos_file* f = file_open("SUB\\A.TXT", "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_write(f, "hello", 5), 5u);
    // The time comes first and the date second. The stamp is set while the file is still open and
    // must outlast the close.
    file_set_stamp(f, 0x645C, 0x1864);
    EXPECT_EQ(file_close(f), 0);
    EXPECT_EQ(read_file("SUB/A.TXT"), "hello");
    f = file_open("SUB/A.TXT", "rb");
    ASSERT_NE(f, nullptr);
    dos_stamp s = file_get_stamp(f);
    EXPECT_EQ(s.date, 0x1864);
    EXPECT_EQ(s.time, 0x645C);
    EXPECT_EQ(file_seek(f, 0, SEEK_END), 0);
    EXPECT_EQ(file_tell(f), 5);
    file_close(f);
    EXPECT_EQ(file_open("SUB\\A.TXT", "wxb"), nullptr) << "create-new refuses an existing name";
    EXPECT_EQ(file_open("SUB", "rb"), nullptr) << "a directory is no file";
    // The current directory is C:'s root, the files root, however long the host's path to it.
    char dir_text[4];
    // "C:\" and its NUL take exactly four bytes; with three the call must report failure.
    ASSERT_EQ(dir_current(dir_text, sizeof dir_text), 1);
    EXPECT_STREQ(dir_text, "C:\\");
    EXPECT_EQ(dir_current(dir_text, 3), 0);
    f = file_open("C:\\SUB\\A.TXT", "rb");
    ASSERT_NE(f, nullptr) << "C:\\ is the files root";
    file_close(f);
    // With no backslash after the drive, the name is relative to the current directory of C:, here
    // the root, so it reaches the same file.
    f = file_open("C:SUB\\A.TXT", "rb");
    ASSERT_NE(f, nullptr);
    file_close(f);
    f = file_open((dir + "/SUB/A.TXT").c_str(), "rb");
    ASSERT_NE(f, nullptr) << "a name without a drive from the root is the host's";
    file_close(f);
}

// A file read a block at a time, past the host's read-ahead and in pieces that straddle it,
// gives its bytes and its place as the file on disk has them; a seek starts afresh.
TEST_F(MachineModel, AFileReadInPiecesGivesItsBytesAndItsPlace) {
    const std::string content = testing_support::pattern(200'000, 7);
    write_file("BIG.BIN", content);
    dos_file* f = file_open("BIG.BIN", "rb");
    ASSERT_NE(f, nullptr);
    std::string got;
    // 1029 divides no round block size, so the pieces start at ever shifting offsets. The 200,000
    // bytes make 194 full pieces and a last one of 374.
    char piece[1029];
    for (size_t n; (n = file_read(f, piece, sizeof piece)) > 0;) {
        got.append(piece, n);
        // The place must count the bytes handed to the program, not those the host has already
        // read ahead.
        ASSERT_EQ(file_tell(f), static_cast<int32_t>(got.size()));
    }
    EXPECT_EQ(got, content);
    EXPECT_EQ(file_read(f, piece, sizeof piece), 0u) << "at the end";
    ASSERT_EQ(file_seek(f, 0, SEEK_END), 0);
    EXPECT_EQ(file_tell(f), static_cast<int32_t>(content.size()));
    ASSERT_EQ(file_seek(f, 70'000, SEEK_SET), 0);
    EXPECT_EQ(file_tell(f), 70'000);
    ASSERT_EQ(file_read(f, piece, 10), 10u);
    EXPECT_EQ(std::string(piece, 10), content.substr(70'000, 10));
    std::string whole(content.size() + 5, '\0');  // room to spare: one read larger than the file
    ASSERT_EQ(file_seek(f, 0, SEEK_SET), 0);
    EXPECT_EQ(file_read(f, whole.data(), whole.size()), content.size()) << "one read larger than the file";
    whole.resize(content.size());
    EXPECT_EQ(whole, content);
    EXPECT_EQ(file_close(f), 0);
}

TEST_F(MachineModel, FilesAreRenamedRemovedAndLookedAt) {
    ::mkdir(path("SUB").c_str(), 0755);
    write_file("A.TXT", "a");
    write_file("B.TXT", "b");
    ASSERT_EQ(::symlink("/nowhere", path("LINK").c_str()), 0);
    EXPECT_EQ(file_kind("A.TXT"), FILE_PLAIN);
    EXPECT_EQ(file_kind("C:\\SUB"), FILE_OTHER);
    EXPECT_EQ(file_kind("LINK"), FILE_LINK) << "a dangling link is something";
    EXPECT_EQ(file_kind("/dev/null"), FILE_OTHER);
    EXPECT_EQ(file_kind("NONE.TXT"), FILE_NONE);
    // The host's own rename would replace an existing file, so the refusal has to come from
    // file_rename. A dangling link counts as an existing name too.
    EXPECT_EQ(file_rename("A.TXT", "B.TXT"), -1) << "a rename never replaces";
    EXPECT_EQ(file_rename("A.TXT", "LINK"), -1);
    EXPECT_EQ(read_file("B.TXT"), "b");
    EXPECT_EQ(file_rename("A.TXT", "SUB\\C.TXT"), 0);
    EXPECT_EQ(file_kind("A.TXT"), FILE_NONE);
    EXPECT_EQ(read_file("SUB/C.TXT"), "a");
    EXPECT_EQ(file_rename("NONE.TXT", "D.TXT"), -1);
    EXPECT_EQ(file_remove("SUB\\C.TXT"), 0);
    EXPECT_EQ(file_remove("SUB\\C.TXT"), -1);
    EXPECT_EQ(file_remove("LINK"), 0) << "the link goes, not what it names";
    EXPECT_EQ(file_kind("LINK"), FILE_NONE);
}

TEST_F(MachineModel, DirectoryNamesAreListedInOrderAndBounded) {
    ::mkdir(path("SUB").c_str(), 0755);
    ::mkdir(path("SUB/adir").c_str(), 0755);
    // The files are created out of name order, so a sorted list cannot come from the order of
    // creation.
    for (const char* name : {"SUB/b2", "SUB/a3", "SUB/a1", "SUB/a2", "SUB/.ahidden"}) write_file(name, "x");
    // One link leads to a directory and is listed as one; the other leads nowhere and is still
    // listed, as a plain name.
    ASSERT_EQ(::symlink("adir", path("SUB/alink").c_str()), 0);
    ASSERT_EQ(::symlink("/nowhere", path("SUB/adead").c_str()), 0);
    struct Case {
        const char* dir;
        const char* prefix;
        int max;
        // The number of all matches, even where max lets fewer be written. No match gives 0, a
        // directory that is not there -1.
        int count;
        std::vector<std::string> names;  // a directory's with a "/"
    };
    const Case cases[] = {
        {"SUB", "a", 10, 6, {"a1", "a2", "a3", "adead", "adir/", "alink/"}},
        {"C:\\SUB\\", "a", 2, 6, {"a1", "a2"}},  // the first in name order, and the count of all
        {"SUB", "a", 0, 6, {}},
        {"SUB", "", 10, 7, {"a1", "a2", "a3", "adead", "adir/", "alink/", "b2"}},
        {"SUB", ".", 10, 1, {".ahidden"}},  // never "." or ".."
        {"SUB", "zz", 10, 0, {}},
        {"", "S", 10, 1, {"SUB/"}},
        {"NONE", "", 10, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + " " + c.prefix + " " + std::to_string(c.max));
        std::array<dir_entry, 10> entries;
        EXPECT_EQ(dir_list(c.dir, c.prefix, entries.data(), c.max), c.count);
        std::vector<std::string> names;
        // Only the entries the call filled are read: two for a count of 6 and a max of 2, and none
        // for a count of -1.
        for (int i = 0; i < std::min(c.count, c.max); ++i)
            names.push_back(std::string(entries[i].name) + (entries[i].directory ? "/" : ""));
        EXPECT_EQ(names, c.names);
    }
    EXPECT_EQ(dir_list("SUB", "a", nullptr, 1), -1);
}

TEST_F(MachineModel, AFailedOpenSaysWhy) {
    ::mkdir(path("SUB").c_str(), 0755);
    struct Case {
        const char* name;
        const char* mode;
        const char* why;
    };
    // A.TXT does not exist either, yet the mode without a b is what gets reported, so the mode is
    // judged before the file is looked for. Opening for writing creates no missing directory.
    for (Case c : {Case{"NONE.TXT", "rb", "No such file or directory"}, Case{"SUB", "rb", "Is a directory"},
                   Case{"SUB", "wb", "Is a directory"}, Case{"NONE\\A.TXT", "wb", "No such file or directory"},
                   Case{"A.TXT", "r", "Invalid argument"}, Case{"", "rb", "No such file or directory"}}) {
        SCOPED_TRACE(std::string(c.name) + " " + c.mode);
        EXPECT_EQ(file_open(c.name, c.mode), nullptr);
        EXPECT_STREQ(file_error(), c.why);
    }
}

TEST_F(MachineModel, EnvironmentValuesAreReadIntoABoundedBuffer) {
    std::array<char, 8> value;
    EXPECT_EQ(env_get("HOME", value.data(), value.size()), 0) << "unset";
    env_put("HOME=/h/u");
    ASSERT_EQ(env_get("HOME", value.data(), value.size()), 1);
    EXPECT_STREQ(value.data(), "/h/u");
    // Eight characters and the NUL need nine bytes. A value too long gives 0, the same answer as
    // an unset one, and is not cut short.
    env_put("HOME=/h/12345");
    EXPECT_EQ(env_get("HOME", value.data(), value.size()), 0) << "seven characters and the NUL fit, eight do not";
    env_put("HOME=");
    EXPECT_EQ(env_get("HOME", value.data(), value.size()), 0) << "empty is unset";
}

TEST_F(MachineModel, HeapKeepsItsLimit) {
    dos.set_heap_limit(2000);
    void* a = heap_alloc(1024);
    EXPECT_NE(a, nullptr);
    // Two blocks of 1024 would make 2048, over the limit of 2000. Once the first is freed, the
    // same request fits again.
    EXPECT_EQ(heap_alloc(1024), nullptr);
    EXPECT_EQ(heap_alloc(-1), nullptr);
    heap_free(a);
    EXPECT_NE(heap_alloc(1024), nullptr);
}

}  // namespace
