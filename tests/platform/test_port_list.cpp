// The port listing over a made-up sysfs and /dev tree laid out as the kernel and udev lay
// them out: USB-serial, ACM and on-board ports, the slots without a chip, entries without a
// device, a device that goes away while it is listed, and what each port's description says.

#include "core/serial/port_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A tree under a fresh temporary directory, removed with the object.
class FakeSystem {
public:
    FakeSystem()
    {
        std::string pattern = (fs::temp_directory_path() / "bh35-ports-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("no temporary directory");
        root = pattern;
        fs::create_directories(root / "sys/class/tty");
    }
    ~FakeSystem()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    FakeSystem(const FakeSystem&) = delete;
    FakeSystem& operator=(const FakeSystem&) = delete;

    void write(const fs::path& file, const std::string& text)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    // A tty whose device sits at `device` (under sys/devices): the class entry links to the
    // tty's own directory below the device, which links back to the device, relative links
    // as the kernel makes them.
    fs::path tty(const std::string& name, const std::string& device)
    {
        const fs::path ttyDir = root / "sys/devices" / device / "tty" / name;
        fs::create_directories(ttyDir);
        fs::create_directory_symlink("../../../" + fs::path(device).filename().string(), ttyDir / "device");
        fs::create_directory_symlink(fs::relative(ttyDir, root / "sys/class/tty"), root / "sys/class/tty" / name);
        return ttyDir;
    }

    // A USB device with the strings it reports; empty strings are files it does not have.
    void usbDevice(const std::string& device, const std::string& manufacturer, const std::string& product)
    {
        write(root / "sys/devices" / device / "idVendor", "0403\n");
        if (!manufacturer.empty())
            write(root / "sys/devices" / device / "manufacturer", manufacturer + "\n");
        if (!product.empty())
            write(root / "sys/devices" / device / "product", product + "\n");
    }

    void byId(const std::string& link, const std::string& port)
    {
        fs::create_directories(root / "dev/serial/by-id");
        fs::create_symlink("../../" + port, root / "dev/serial/by-id" / link);
    }

    std::map<std::string, std::string> list() const
    {
        std::map<std::string, std::string> byName;
        for (const SerialPortInfo& port : ListSerialPortsUnder(root.string()))
            EXPECT_TRUE(byName.emplace(port.name, port.description).second) << "listed twice: " << port.name;
        return byName;
    }

    fs::path root;
};

const std::string Usb = "pci0000:00/0000:00:14.0/usb1";

struct UsbPortCase {
    const char* what;
    const char* port;
    const char* usbDevice;  // under Usb
    const char* ttyDevice;  // under the USB device: a usb-serial port or the ACM interface
    const char* manufacturer;
    const char* product;
    const char* byIdLink;  // empty: udev made none
    const char* description;
};

const UsbPortCase UsbPorts[] = {
    {"usb-serial with both strings", "ttyUSB0", "1-1", "1-1:1.0/ttyUSB0", "FTDI", "FT232R USB UART",
     "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
     "FTDI FT232R USB UART\n/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
    {"ACM, its interface is the device", "ttyACM0", "1-2", "1-2:1.0", "Arduino (www.arduino.cc)", "Arduino Uno",
     "usb-Arduino__www.arduino.cc__Arduino_Uno_7563-if00",
     "Arduino (www.arduino.cc) Arduino Uno\n/dev/serial/by-id/usb-Arduino__www.arduino.cc__Arduino_Uno_7563-if00"},
    {"product string only", "ttyUSB1", "1-3", "1-3:1.0/ttyUSB1", "", "USB Serial",
     "usb-1a86_USB_Serial-if00-port0", "USB Serial\n/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0"},
    {"no USB strings", "ttyUSB2", "1-4", "1-4:1.0/ttyUSB2", "", "", "usb-067b_2303-if00-port0",
     "/dev/serial/by-id/usb-067b_2303-if00-port0"},
    {"no by-id link", "ttyACM1", "1-5", "1-5:1.0", "STMicroelectronics", "STM32 Virtual ComPort", "",
     "STMicroelectronics STM32 Virtual ComPort"},
};

TEST(PortList, UsbPortsCarryTheirStringsAndByIdName)
{
    FakeSystem sys;
    for (const UsbPortCase& c : UsbPorts) {
        const std::string device = Usb + "/" + c.usbDevice;
        sys.usbDevice(device, c.manufacturer, c.product);
        sys.tty(c.port, device + "/" + c.ttyDevice);
        if (*c.byIdLink)
            sys.byId(c.byIdLink, c.port);
    }
    const auto listed = sys.list();
    ASSERT_EQ(listed.size(), std::size(UsbPorts));
    for (const UsbPortCase& c : UsbPorts) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(listed.count(c.port), 1u);
        EXPECT_EQ(listed.at(c.port), c.description);
    }
}

TEST(PortList, OnBoardPortsAndWhatIsNotAPort)
{
    FakeSystem sys;
    // Two UARTs with a chip (16550A is kind 4), and the kernel's empty serial8250 slots.
    sys.write(sys.tty("ttyS0", "pnp0/00:01") / "type", "4\n");
    sys.write(sys.tty("ttyS4", "pci0000:00/0000:00:16.3") / "type", "4\n");
    for (const char* slot : {"ttyS1", "ttyS2", "ttyS3"})
        sys.write(sys.tty(slot, "platform/serial8250") / "type", "0\n");
    // A port whose driver shows no UART kind, as on many boards.
    sys.tty("ttyAMA0", "platform/fe201000.serial");
    // Consoles and pseudo-terminals: class entries with no device behind them.
    for (const char* virt : {"tty0", "tty1", "console", "ptmx"}) {
        fs::create_directories(sys.root / "sys/devices/virtual/tty" / virt);
        fs::create_directory_symlink(fs::path("../../devices/virtual/tty") / virt, sys.root / "sys/class/tty" / virt);
    }

    const auto listed = sys.list();
    const std::map<std::string, std::string> expected = {{"ttyS0", ""}, {"ttyS4", ""}, {"ttyAMA0", ""}};
    EXPECT_EQ(listed, expected);
}

TEST(PortList, DeviceGoneWhileListedIsLeftOutOrListedWithoutItsStrings)
{
    FakeSystem sys;
    sys.usbDevice(Usb + "/1-1", "FTDI", "FT232R USB UART");
    sys.tty("ttyUSB0", Usb + "/1-1/1-1:1.0/ttyUSB0");
    // Unplugged after the directory was read: the class entry leads nowhere any more.
    fs::create_directory_symlink("../../devices/" + Usb + "/1-2/1-2:1.0/ttyUSB1/tty/ttyUSB1",
                                 sys.root / "sys/class/tty/ttyUSB1");
    // The USB device went, the port below it not yet: listed, its strings unknown.
    sys.tty("ttyUSB2", Usb + "/1-4/1-4:1.0/ttyUSB2");
    // udev's link outlived its port.
    sys.byId("usb-gone-if00-port0", "ttyUSB7");

    const auto listed = sys.list();
    const std::map<std::string, std::string> expected = {{"ttyUSB0", "FTDI FT232R USB UART"}, {"ttyUSB2", ""}};
    EXPECT_EQ(listed, expected);
}

TEST(PortList, NoTtyClassListsNothing)
{
    FakeSystem sys;
    fs::remove_all(sys.root / "sys");
    EXPECT_TRUE(ListSerialPortsUnder(sys.root.string()).empty());
    EXPECT_TRUE(ListSerialPortsUnder((sys.root / "absent").string()).empty());
}

TEST(PortList, RootGivenWithOrWithoutTrailingSlash)
{
    FakeSystem sys;
    sys.usbDevice(Usb + "/1-1", "FTDI", "FT232R USB UART");
    sys.tty("ttyUSB0", Usb + "/1-1/1-1:1.0/ttyUSB0");
    sys.byId("usb-FTDI-if00-port0", "ttyUSB0");
    const auto withSlash = ListSerialPortsUnder(sys.root.string() + "/");
    ASSERT_EQ(withSlash.size(), 1u);
    EXPECT_EQ(withSlash[0].description, "FTDI FT232R USB UART\n/dev/serial/by-id/usb-FTDI-if00-port0");
    EXPECT_EQ(sys.list().at("ttyUSB0"), withSlash[0].description);
}

TEST(PortList, UsbIdentityLocationAndConsole)
{
    FakeSystem sys;
    const std::string device = Usb + "/1-1";
    sys.usbDevice(device, "FTDI", "FT232R USB UART");
    sys.write(sys.root / "sys/devices" / device / "idProduct", "6001\n");
    sys.write(sys.root / "sys/devices" / device / "serial", "A50285BI\n");
    sys.tty("ttyUSB0", device + "/1-1:1.0/ttyUSB0");
    fs::create_directories(sys.root / "dev/serial/by-path");
    fs::create_symlink("../../ttyUSB0", sys.root / "dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0");
    sys.write(sys.tty("ttyS0", "pnp0/00:01") / "type", "4\n");
    // The kernel's console on the first virtual terminal and on the on-board port.
    fs::create_directories(sys.root / "sys/devices/virtual/tty/console");
    fs::create_directory_symlink("../../devices/virtual/tty/console", sys.root / "sys/class/tty/console");
    sys.write(sys.root / "sys/devices/virtual/tty/console/active", "tty0 ttyS0\n");

    EXPECT_EQ(ConsolePortsUnder(sys.root.string()), (std::vector<std::string>{"tty0", "ttyS0"}));
    std::map<std::string, SerialPortInfo> byName;
    for (const SerialPortInfo& port : ListSerialPortsUnder(sys.root.string()))
        byName[port.name] = port;
    ASSERT_EQ(byName.size(), 2u);
    const SerialPortInfo& usb = byName["ttyUSB0"];
    ASSERT_TRUE(usb.usb);
    EXPECT_EQ(*usb.usb, (UsbIdentity{"0403", "6001", "A50285BI", "FTDI", "FT232R USB UART"}));
    EXPECT_EQ(usb.location, "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0");
    EXPECT_FALSE(usb.console);
    const SerialPortInfo& onBoard = byName["ttyS0"];
    EXPECT_FALSE(onBoard.usb);
    EXPECT_EQ(onBoard.location, "");
    EXPECT_TRUE(onBoard.console);

    fs::remove(sys.root / "sys/devices/virtual/tty/console/active");
    EXPECT_TRUE(ConsolePortsUnder(sys.root.string()).empty());
}

TEST(PortList, SystemNamesAreTheListingsNames)
{
    std::vector<std::string> names;
    for (const SerialPortInfo& port : ListSerialPorts())
        names.push_back(port.name);
    EXPECT_EQ(ListSystemPorts(), names);
}

}  // namespace
