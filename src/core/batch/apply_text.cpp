/*
 * Turns the refusals and failures of an apply into single English lines. ApplyFailureText is the
 * entry for a whole report and hands port and plan refusals to the two narrower functions, which
 * build on ValueText and AcceptedValues. Each line says what state the unit was left in where that
 * matters: nothing written, the words written before the stop, or a word that may have been
 * written.
 */
#include "core/batch/apply_text.h"

#include "core/serial/port_name.h"

std::string JoinList(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? "none" : text;
}

std::string AcceptedValues(const TParam& p)
{
    // A value word is described by its bounds, any other by the names of its choices.
    if (p.isValue())
        return "a whole number from " + std::to_string(ValueFieldMin) + " to " + std::to_string(ValueFieldMax);
    std::vector<std::string> names;
    for (const TChoice& c : p.choices)
        names.push_back(c.name);
    return JoinList(names);
}

std::string RefusalText(const Refusal& r, const PartialConfig& wanted)
{
    // Remembers whether the request itself sets the output range, since that decides which advice
    // for the 3.5mA reaction makes sense.
    const ConfigSetting* outputGiven = nullptr;
    for (const ConfigSetting& s : wanted)
        if (s.param->field == &TDeviceConfig::AORange)
            outputGiven = &s;
    const TParam& p = *r.setting.param;
    const std::string what = std::string(p.key) + "=" + ValueText(p, r.setting.value);
    switch (r.kind) {
    case RefusalKind::OutOfBounds:
    case RefusalKind::NotInSet:
        return what + " is refused: use " + AcceptedValues(p);
    case RefusalKind::ReactionNeeds4To20:
        // The output moving away from 4-20 mA under the stored reaction: the way out is
        // another reaction, never the output back at 4-20 mA.
        if (p.field == &TDeviceConfig::AORange)
            return what + " is refused: the unit holds reaction=3.5mA, which needs ao.range=4-20mA; "
                          "give another reaction with it (reaction=none, zero or max)";
        // The request sets ao.range itself, so the line names the two settings that clash instead
        // of advising to add one already given.
        if (outputGiven)
            return what + " is refused: the 3.5mA reaction needs ao.range=4-20mA, and cannot go with " +
                   outputGiven->param->key + "=" + ValueText(*outputGiven->param, outputGiven->value);
        // Nothing in the request sets ao.range, so adding it is the way out.
        return what + " is refused: the 3.5mA reaction needs ao.range=4-20mA; "
                      "set ao.range=4-20mA together with reaction=3.5mA";
    case RefusalKind::Channel2Kind:
        // The value is a range; the unit's kind is the other one.
        return what + " is refused: this unit's channel 2 takes only " +
               (r.setting.value == sr0_10V ? "0-20mA or 4-20mA" : "0-10V");
    }
    // Reached by a kind that has no case above; the line then gives no reason.
    return what + " is refused";
}

std::string PortRefusalText(const OpenResult& r, const std::string& typed)
{
    switch (r.refusal) {
    case ComErrorKind::Missing:
        return "cannot open " + typed + ": the port does not exist";
    case ComErrorKind::Busy:
        return "cannot open " + typed + ": the port is busy, another program holds it";
    case ComErrorKind::Denied: {
        const std::string command = DialoutCommand();
        // The advice is added only when there is a command to show; otherwise the line ends at
        // "permission denied".
        return "cannot open " + typed + ": permission denied" +
               (command.empty() ? std::string()
                                : "; add yourself to the group dialout with '" + command +
                                      "', then log out and log in again");
    }
    case ComErrorKind::NotSerial:
        return "cannot open " + typed + ": not a serial port";
    default:
        // Other kinds have no wording here, so the message that came with the result is used.
        return "cannot open " + typed + ": " + r.message;
    }
}

std::string ApplyFailureText(const ApplyReport& report, const PartialConfig& wanted)
{
    // An apply that succeeded gives an empty text, which is also what the history record is closed
    // with.
    if (!report.failure)
        return {};
    const ApplyFailure& f = *report.failure;
    const std::string& port = report.port;
    // The words confirmed before the stop, as key=value with the new value, for example
    // "ao.range=4-20mA".
    std::vector<std::string> written;
    for (const AppliedChange& c : report.written)
        written.push_back(std::string(c.param->key) + "=" + ValueText(*c.param, c.to));
    const std::string nothing = "; nothing was written";
    switch (f.fault) {
    case ApplyFault::PortRefused:
        return PortRefusalText(f.opened, port);
    case ApplyFault::WrongReply:
        return "the device on " + port + " is not an RD14 (wrong identify reply)";
    case ApplyFault::OtherUnitType:
        return "the device on " + port + " is not an RD14 (unit type " + std::to_string(f.unitType) + ")";
    case ApplyFault::Refused:
        // The refusal is read without a test: the fault Refused is thrown only when the plan has
        // one, and that one is stored in the failure.
        return RefusalText(*f.refusal, wanted) + nothing;
    case ApplyFault::NotOnFirmware:
        return std::string(f.param->key) + " is refused: not on this unit's firmware (" + report.firmware + ")" +
               nothing;
    case ApplyFault::ReadBackDiffers: {
        const TParam& p = *f.param;
        return std::string(p.key) + " was written as " + ValueText(p, f.value) + " but reads back as " +
               ValueText(p, f.readBack) + "; written before it: " + JoinList(written);
    }
    case ApplyFault::Held:
        // The port named is that of the unit whose failure closed the gate, not this unit's own. A
        // hold can come before the first word or between two, hence the two endings.
        return "stopped: " + f.heldBy.port + " failed" + (written.empty() ? nothing : "; written: " + JoinList(written));
    case ApplyFault::NoAnswer:
        // Leaves the switch: the line for a lost answer is put together below from the step, the
        // outcome and the words written.
        break;
    }
    std::string what;
    switch (f.step) {
    case ApplyStep::Identify: what = "identifying it"; break;
    case ApplyStep::Version: what = "reading its version"; break;
    case ApplyStep::Temperature: what = "reading its temperature"; break;
    // Only Read and Write have a parameter; it is null at the three handshake steps, which
    // therefore use fixed words.
    case ApplyStep::Read: what = std::string("reading ") + f.param->key; break;
    case ApplyStep::Write: what = std::string("writing ") + f.param->key; break;
    }
    const std::string text = (f.lineLost() ? "the line to the unit on " + port + " was lost"
                                           : "no answer from the unit on " + port) +
                             " while " + what + " (" + OutcomeText(f.outcome) + ")";
    // The steps before Write only read from the unit, so the line can say that nothing was
    // written.
    if (f.step != ApplyStep::Write)
        return text + nothing;
    // The write went out and its confirmation or read-back was lost: the unit may hold it.
    const std::string mayHold = f.mayBeWritten ? std::string("; ") + f.param->key +
                                                     " may have been written: running the same command "
                                                     "again is safe, as it writes only what differs"
                                               : "";
    // If the third word's confirmation is lost, the line names that word as possibly written and
    // lists the first two as written before it; if the first word fails, the list reads "none".
    return text + mayHold + "; written before it: " + JoinList(written);
}
