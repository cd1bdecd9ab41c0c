// The exchange and the handshake against a far end that is the fuzzer's input. A backend
// serves, call by call, what the input says: whether the port opens, whether a write goes
// out, how many reply bytes arrive and which, which line errors come up and when the
// line's watcher wakes. Nothing waits: a read returns at once with what the input gives,
// and fewer bytes than asked is a timeout.
//
// The input, read front to back (past its end every byte reads as 0):
//   open        1 byte: 0xFF refuses the port
//   awaitWrite  1 byte: bit 7 the write did not go out; bit 6 a line error follows (1 byte
//               of LineError bits)
//   read        1 byte: bits 0-3 how many bytes arrive (7 and more: all asked for);
//               bit 4 a well-formed reply: 5 bytes from the input and right check bytes,
//               bit 5 with the command echoed (and, to identify, the link address);
//               without bit 4 the bytes come from the input as they are; bit 6 a line
//               error follows (1 byte); bit 7 the watcher wakes (its check is queued)
// The driver connects, then runs up to six operations of 1 byte each plus arguments:
// a write, a read, a new connect (or End connection), a selection made by the program.
//
// Besides the sanitizers, it aborts when the program writes a malformed frame, when an
// exchange reports anything but 0 or 1, and when the window is left outside its two
// settled states (configuration panel on an open port, or a clean connect panel).
#include "app/frm_main.h"
#include "widgets/error_box.h"
#include "widgets/radio_button.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool done() const { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_exchange: %s\n", what);
    std::abort();
}

// What the backends of one run share with the driver.
struct FarEnd {
    Input* input = nullptr;
    const TFrmMain* window = nullptr;
    TLinkFrame lastRequest;
    unsigned pendingErrors = 0;
    std::function<void()> wake;
};

class InputBackend : public SerialBackend {
public:
    explicit InputBackend(FarEnd& end) : end_(end) {}

    void open(const std::string&) override
    {
        if (end_.input->next() == 0xFF)
            throw EComError("refused by the input");
        end_.pendingErrors = 0;
    }
    void close() noexcept override { end_.wake = nullptr; }
    void discardInput() override {}

    void startWrite(const std::uint8_t* data, std::size_t n) override
    {
        if (n != TLinkFrame::Size)
            fail("a request that is not one frame");
        const TLinkFrame frame = TLinkFrame::fromBytes(data);
        if (!frame.checkBytesValid())
            fail("a request with wrong check bytes");
        if (frame[1] != end_.window->LinkAddress || frame[1] < 1 || frame[1] > 254)
            fail("a request under another link address");
        end_.lastRequest = frame;
    }

    bool awaitWrite(std::chrono::milliseconds) override
    {
        const std::uint8_t h = end_.input->next();
        if (h & 0x40)
            end_.pendingErrors |= end_.input->next();
        return !(h & 0x80);
    }

    bool drainOutput(std::chrono::milliseconds) noexcept override { return true; }

    std::size_t read(std::uint8_t* buffer, std::size_t n, std::chrono::milliseconds) override
    {
        const std::uint8_t h = end_.input->next();
        const std::size_t count = std::min<std::size_t>(h & 0x0F, n);
        if (h & 0x10) {
            TLinkFrame reply;
            for (std::size_t i = 0; i < 5; ++i)
                reply[i] = end_.input->next();
            if (h & 0x20) {
                reply[0] = end_.lastRequest[0];
                if (reply[0] == cmdIdentify)
                    reply[3] = end_.lastRequest[1];
            }
            reply.seal();
            for (std::size_t i = 0; i < count; ++i)
                buffer[i] = reply[i % TLinkFrame::Size];
        } else {
            for (std::size_t i = 0; i < count; ++i)
                buffer[i] = end_.input->next();
        }
        if (h & 0x40)
            end_.pendingErrors |= end_.input->next();
        if ((h & 0x80) && end_.wake)
            end_.wake();
        return count;
    }

    unsigned takeLineErrors() override { return std::exchange(end_.pendingErrors, 0u) & 0x3F; }
    void startWatch(std::function<void()> wake) override { end_.wake = std::move(wake); }
    void stopWatch() noexcept override { end_.wake = nullptr; }

private:
    FarEnd& end_;
};

void requireSettled(const TFrmMain& w, bool afterConnect)
{
    if (w.Loading)
        fail("Loading left set");
    const bool config = !w.PanelConfig->isHidden() && w.PanelConnect->isHidden() && w.ComPort.Active() &&
                        !w.SpdBtnConnect->isEnabled();
    bool connect = !w.PanelConnect->isHidden() && w.PanelConfig->isHidden() && !w.ComPort.Active() &&
                   w.SpdBtnConnect->isEnabled() && w.PrgBarLoadEE->isHidden();
    // A bare exchange shows its time even when it fails; a connect attempt leaves the
    // connect panel's status clean.
    if (afterConnect && connect)
        for (int panel = 1; panel < 4; ++panel)
            connect = connect && w.StatusText(panel).isEmpty();
    if (config == connect) {
        std::fprintf(stderr, "config panel %d, connect panel %d, port open %d, Connect enabled %d, progress %d\n",
                     !w.PanelConfig->isHidden(), !w.PanelConnect->isHidden(), w.ComPort.Active(),
                     w.SpdBtnConnect->isEnabled(), !w.PrgBarLoadEE->isHidden());
        for (int panel = 0; panel < 4; ++panel)
            std::fprintf(stderr, "status %d: %s\n", panel, qUtf8Printable(w.StatusText(panel)));
        fail("the window is in neither settled state");
    }
}

void requireZeroOrOne(int result)
{
    if (result != 0 && result != 1)
        fail("an exchange result other than 0 or 1");
}

QApplication& application()
{
    static int argc = 1;
    static char name[] = "fuzz_exchange";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    SetErrorBoxObserver([](QMessageBox&) {});  // boxes are built, never waited on
    return app;
}

const char* const Buttons[] = {
#define BH35_NAME(name) #name,
    BH35_SELECTION_BUTTONS(BH35_NAME)
#undef BH35_NAME
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    application();
    Input input(data, size);
    FarEnd end;
    end.input = &input;

    TFrmMainOptions options;
    options.backendFactory = [&end](const std::string&) { return std::make_unique<InputBackend>(end); };
    TFrmMain w(options);
    end.window = &w;
    w.CmbBxPort->setEditText(QStringLiteral("ttyFUZZ"));

    w.Connect();
    QCoreApplication::processEvents();
    requireSettled(w, true);

    // A bare exchange shows its time even on a closed port, and a refused port leaves the
    // connect panel as it was: its status is checked only while no bare exchange ran.
    bool statusClean = true;
    for (int op = 0; op < 6 && !input.done(); ++op) {
        const std::uint8_t code = input.next();
        bool connectAttempt = false;
        switch (code % 4) {
        case 0: {
            const std::uint8_t address = input.next();
            const std::uint8_t high = input.next();
            const auto value = std::int16_t((high << 8) | input.next());
            requireZeroOrOne(w.SendEE(cmdWriteParam, address, value));
            statusClean = false;
            break;
        }
        case 1: {
            TLinkFrame reply;
            requireZeroOrOne(w.Send(cmdReadParam, input.next(), reply));
            statusClean = false;
            break;
        }
        case 2:
            // Connect is on the connect panel; on the configuration panel the person ends
            // the connection first.
            if (w.PanelConnect->isHidden()) {
                w.MCommEndClick();
                statusClean = true;
            } else {
                w.Connect();
                connectAttempt = statusClean;
            }
            break;
        case 3:
            // A selection, made by the program as DrawForm makes it, on whichever panel.
            w.ButtonNamed(Buttons[input.next() % std::size(Buttons)])->setChecked(true);
            break;
        }
        QCoreApplication::processEvents();
        requireSettled(w, connectAttempt);
    }

    w.FormClose();
    if (w.ComPort.Active())
        fail("the port is open after the window closed");
    return 0;
}
