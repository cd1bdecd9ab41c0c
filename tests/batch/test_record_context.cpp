// The one builder of a record's context: the adapter found in the system's port listing by
// the port's name or by the device it names, the USB identity in the records' one format,
// and the unit's facts.
#include "core/history/record_context.h"
#include "core/serial/port_name.h"
#include "core/unit/config_words.h"

#include <gtest/gtest.h>

namespace {

TEST(RecordContext, AdapterAndUnitInTheRecordsFormat)
{
#ifdef _WIN32
    const std::string name = "COM3";
#else
    const std::string name = "ttyUSB0";
#endif
    SerialPortInfo usb;
    usb.name = name;
    usb.usb = UsbIdentity{"0403", "6001", "A10K3ZQ1", "FTDI", "FT232R USB UART"};
    usb.location = "pci-0000:00:14.0-usb-0:2:1.0-port0";
    SerialPortInfo plain;
    plain.name = "ttyS0";
    const std::vector<SerialPortInfo> ports = {plain, usb};

    EXPECT_EQ(UsbText(usb.usb), "FTDI;FT232R USB UART;0403:6001;serial A10K3ZQ1");
    EXPECT_EQ(UsbText(UsbIdentity{"0403", "6001", "", "", ""}), "0403:6001");
    EXPECT_EQ(UsbText(std::nullopt), "");
    for (const std::string& typed : {name, *DeviceNameFor(name)}) {
        const RecordAdapter found = AdapterOf(typed, ports);
        EXPECT_EQ(found.usb, "FTDI;FT232R USB UART;0403:6001;serial A10K3ZQ1") << typed;
        EXPECT_EQ(found.location, usb.location) << typed;
    }
    EXPECT_EQ(AdapterOf("ttyS0", ports).usb, "");
    EXPECT_EQ(AdapterOf("COM97", ports).location, "");

    const HistoryContext c = RecordContext({"cli", "apply pump.json", "1.2"}, name, AdapterOf(name, ports),
                                           {15, "1.101/120521", sr0_10V, 25});
    EXPECT_EQ(c.tool, "cli");
    EXPECT_EQ(c.command, "apply pump.json");
    EXPECT_EQ(c.version, "1.2");
    EXPECT_EQ(c.port, name);
    EXPECT_EQ(c.usb, "FTDI;FT232R USB UART;0403:6001;serial A10K3ZQ1");
    EXPECT_EQ(c.location, usb.location);
    EXPECT_EQ(c.unitType, 15);
    EXPECT_EQ(c.firmware, "1.101/120521");
    EXPECT_EQ(c.channel2, "voltage");
    EXPECT_EQ(c.temperature, 25);
    EXPECT_EQ(RecordContext({}, "COM3", {}, {}).channel2, "");
}

}  // namespace
