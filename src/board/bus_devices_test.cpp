// Tests of the I2C driver, the CPU information record, the mapped regions and the EPB bus, each over
// its simulated device.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <string>

#include "board/board_test_env.h"
#include "board/cpu_info.h"
#include "board/ki2c.h"
#include "board/kmemory.h"
#include "sim/sim_buses.h"

namespace {

class BusDevicesTest : public Board_Test {
protected:
    void TearDown() override
    {
        sim::reset_buses();
        Board_Test::TearDown();
    }
    template <class F> static std::pair<int, std::string> iic_failure(F f)
    {
        try {
            f();
        } catch (const IIC_Exception& e) {
            return {e.error(), e.what()};
        }
        return {0, "nothing thrown"};
    }
};

TEST_F(BusDevicesTest, I2cTransfers)
{
    ASSERT_TRUE(sim::add_i2c_bus(1));
    sim::add_i2c_chip(1, 0x6e);
    sim::set_i2c_register(1, 0x6e, 0x10, 0x12);
    sim::set_i2c_register(1, 0x6e, 0x11, 0x34);
    KI2C chip(1, 0x6e);
    EXPECT_EQ(chip.write_read_short(0x10), 0x1234);
    EXPECT_EQ(chip.write_read_byte(0x11), 0x34);
    const uint8_t block[] = {0x20, 0xa1, 0xa2, 0xa3};
    chip.write(block, 4);
    EXPECT_EQ(sim::i2c_register(1, 0x6e, 0x22), 0xa3);
    uint8_t back[3] = {};
    const uint8_t at = 0x20;
    chip.writen_readn(&at, 1, back, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 3), "\xa1\xa2\xa3");
    chip.write(&at, 1);
    uint8_t one = 0;
    chip.read(&one, 1);
    EXPECT_EQ(one, 0xa1);

    // A device that does not answer: the errno of the request, code address - 0x6C.
    KI2C absent(1, 0x50);
    struct Case {
        std::function<void()> call;
        const char* text;
        const char* line;
    } cases[] = {
        {[&] { absent.write_read_byte(1); }, "combined write_read_byte failed, 'Remote I/O error'",
            "combined write_read_byte to 1-0x50 failed, errno = 121, 'Remote I/O error'\n"},
        {[&] { absent.write_read_short(1); }, "combined write_read_short failed, 'Remote I/O error'",
            "combined write_read_short from 1-0x50 failed, errno = 121"},
        {[&] { absent.writen_readn(&at, 1, back, 2); }, "writen_readn failed, 'Remote I/O error'",
            "writen_readn to 1-0x50 failed, wlen = 1, rlen = 2, errno = 121"},
        {[&] { absent.write(block, 4); }, "Cannot write 4 bytes to i2c device, 'Remote I/O error'",
            "error writing 4 bytes to i2c device 1-0x50, errno = 121"},
        {[&] { absent.read(back, 2); }, "Cannot read 2 bytes from i2c device, 'Remote I/O error'",
            "error reading 2 bytes from i2c device 1-0x50, errno = 121"},
    };
    for (const Case& c : cases) {
        output();
        const auto failure = iic_failure(c.call);
        EXPECT_EQ(failure.first, EREMOTEIO);
        EXPECT_EQ(failure.second, c.text);
        EXPECT_NE(output().find(c.line), std::string::npos) << c.text;
    }
    try {
        absent.write_read_byte(1);
    } catch (const IIC_Exception& e) {
        EXPECT_EQ(e.code(), 0x50 - 0x6C);
    }

    EXPECT_EQ(thrown([] { KI2C c(7, 0x10); }), "Cannot open '/dev/i2c-7', 'No such file or directory'");
    EXPECT_NE(output().find("open('/dev/i2c-7') failed, errno = 2 (No such file or directory)\n"), std::string::npos);
    EXPECT_EQ(thrown([] { KI2C c(1, 0x80); }), "Cannot set i2c slave address 0x80, 'Invalid argument'");
}

TEST_F(BusDevicesTest, I2cNullWriteStopsAtTheAssertion)
{
    ASSERT_TRUE(sim::add_i2c_bus(1));
    KI2C chip(1, 0x6e);
    EXPECT_DEATH(chip.write(nullptr, 1), "p && size|data && size");
}

TEST_F(BusDevicesTest, CpuInfoFields)
{
    std::ofstream(root_ + "/proc/cpuinfo") << "cpu\t\t: 440GP\nrevision\t: 4.1\nbogomips\t: 1.5\nvendor\t: V\n"
                                              "machine\t: M\nboard\t: B\nserial number\t: 0042AB\n"
                                              "Serial Number\t: 9999\nhw revision\t: R2\nmanufactured\t: 01Jan2020\n"
                                              "assembly\t: 01440\nCPLD\t:  3   \nVCO clock\t: 1\nCPU clock\t: 2\n"
                                              "PLB clock\t: 3\nOPB clock\t: 4\nEBC clock\t: 5\nPCI clock\t: 6\n"
                                              "boot version\t: 1.2\nboot build\t: 7\nboot date\t: d\n"
                                              "boot build host\t: h\nno colon here\nempty:\n";
    const CpuInfo c;
    const HXL_String* fields[] = {&c.cpu, &c.revision, &c.bogomips, &c.vendor, &c.machine, &c.board, &c.serial_number,
        &c.hw_revision, &c.manufactured, &c.assembly, &c.cpld, &c.clocks.vco, &c.clocks.cpu, &c.clocks.plb,
        &c.clocks.opb, &c.clocks.ebc, &c.clocks.pci, &c.boot.version, &c.boot.build, &c.boot.date, &c.boot.build_host};
    const char* values[] = {"440GP", "4.1", "1.5", "V", "M", "B", "0042AB", "R2", "01Jan2020", "01440", " 3", "1", "2",
        "3", "4", "5", "6", "1.2", "7", "d", "h"};
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i)
        EXPECT_STREQ(fields[i]->c_str(), values[i]) << i;

    const DemoCpuInfo demo;
    EXPECT_STREQ(demo.vendor.c_str(), "Korvan Technologies");
    EXPECT_STREQ(demo.board.c_str(), "");
    EXPECT_STREQ(demo.serial_number.c_str(), "1003H");
    EXPECT_STREQ(demo.clocks.pci.c_str(), "33 MHz");
    EXPECT_STREQ(demo.cpld.c_str(), "1");
    EXPECT_TRUE(std::regex_match(
        demo.manufactured.c_str(), std::regex("\\d\\d(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\\d{4}")));
    unlink((root_ + "/proc/cpuinfo").c_str());
    EXPECT_STREQ(CpuInfo().cpu.c_str(), "");
}

TEST_F(BusDevicesTest, MappedRegions)
{
    ASSERT_TRUE(sim::add_memory_device("/dev/physmem", 0x4000));
    {
        KMemory mem("/dev/physmem", true, true);
        auto* a = static_cast<uint32_t*>(mem.map(0x1000, 0x1000, true));
        auto* b = static_cast<uint32_t*>(mem.map(0x1000, 0x1000, true));  // the same range twice
        auto* c = static_cast<uint32_t*>(mem.map(0x0, 0x1000, false));
        auto* d = static_cast<uint32_t*>(mem.map(0x2000, 0x1000, true));
        a[1] = 0xfeedbeef;
        EXPECT_EQ(b[1], 0xfeedbeefu);
        EXPECT_EQ(mem.region_count(), 4u);
        mem.unmap(c);  // a middle region
        EXPECT_EQ(mem.region_count(), 3u);
        mem.unmap(d);  // the head
        mem.unmap(a);  // the last
        EXPECT_EQ(b[1], 0xfeedbeefu);
        EXPECT_EQ(mem.region_count(), 1u);
        mem.map(0x3000, 0x1000, false);
    }  // the rest is unmapped here
    std::ifstream in(root_ + "/dev/physmem", std::ios::binary);
    in.seekg(0x1004);
    uint32_t v = 0;
    in.read(reinterpret_cast<char*>(&v), 4);
    EXPECT_EQ(v, 0xfeedbeefu);

    KMemory ro("/dev/physmem", false, false);
    EXPECT_EQ(
        thrown([&] { ro.map(0x1000, 0x1000, true); }), "Cannot mmap 4096 bytes at 0x00001000, (Permission denied)");
    EXPECT_EQ(ro.region_count(), 0u);
    EXPECT_EQ(
        thrown([] { KMemory m("/dev/nomem", true, false); }), "Cannot open '/dev/nomem', 'No such file or directory'");
}

TEST_F(BusDevicesTest, EpbBus)
{
    ASSERT_TRUE(sim::add_epb_device());
    sim::set_epb_bank(2, true, 0x40000000, 0x10000, 3, true);
    EPB_Memory epb;
    EXPECT_EQ(epb.bank_base(2), 0x40000000ul);
    EXPECT_EQ(thrown([&] { epb.bank_base(3); }), "Bank 3 is not valid");
    EXPECT_NE(output().find("Bank 3 is not valid\n"), std::string::npos);
    sim::set_epb_word(0x40000010, 0x12345678);
    EXPECT_EQ(epb.read8(0x40000010), 0x78);
    EXPECT_EQ(epb.read16(0x40000010), 0x5678);
    EXPECT_EQ(epb.read32(0x40000010), 0x12345678u);
    epb.write8(0x40000020, 0x1ab, 0x2cd);
    EXPECT_EQ(sim::epb_last_write(), "40000020 000000ab 000000cd");
    epb.write16(0x40000020, 0x1abcd, 0x2ffff);
    EXPECT_EQ(sim::epb_last_write(), "40000020 0000abcd 0000ffff");
    epb.write32(0x40000020, 0xdeadbeef, 7);
    EXPECT_EQ(sim::epb_last_write(), "40000020 deadbeef 00000007");
    EXPECT_EQ(sim::epb_word(0x40000020), 0xdeadbeefu);
    EXPECT_DEATH(epb.bank_base(8), "bank < EPB_BANK_COUNT");
}

}  // namespace
