// Why a unit of a series failed, and what of the file its firmware lacks, in the window's
// language: the step, the setting, what was written before it and what may have been.
#include "series_window/series_dialog.h"

// Returns empty text when the report holds no failure. Every fault but NoAnswer is answered inside
// the first switch; NoAnswer falls out of it and gets a sentence built from the step that was
// under way.
QString TSeriesDialog::ReasonText(const ApplyReport& report) const
{
    if (!report.failure)
        return {};
    const ApplyFailure& f = *report.failure;
    const TSeriesTexts& t = texts();
    QStringList written;
    for (const AppliedChange& c : report.written)
        written << host_.caption(*c.param);
    // Built ahead of the switch because two outcomes end with it: a read-back that differs, and an
    // exchange that failed during a write. With no earlier write it says so in words rather than
    // leaving a gap.
    const QString before = t.WrittenBefore.arg(written.isEmpty() ? t.NoneWritten : written.join(QStringLiteral(", ")));
    switch (f.fault) {
    case ApplyFault::PortRefused: return host_.portRefusal(f.opened);
    case ApplyFault::WrongReply: return t.NoEcho;
    case ApplyFault::OtherUnitType: return t.OtherUnitType.arg(f.unitType);
    case ApplyFault::Held: return t.Stopped;
    case ApplyFault::Refused: {
        // The setting comes from the refusal here, while the other cases take it from the
        // failure's own param.
        const ConfigSetting& s = f.refusal->setting;
        return t.RefusedSetting.arg(host_.caption(*s.param), host_.valueText(*s.param, s.value)) + t.NothingWritten;
    }
    case ApplyFault::ReadBackDiffers:
        // One arg call with three strings fills all places at once, so a percent sign inside a
        // caption or value is not taken for a place.
        return t.ReadBackDiffers.arg(host_.caption(*f.param), host_.valueText(*f.param, f.value),
                                     host_.valueText(*f.param, f.readBack)) +
               before;
    case ApplyFault::NotOnFirmware:  // a series leaves such settings alone; named for completeness
        return t.LeftAlone.arg(host_.caption(*f.param)) + t.NothingWritten;
    case ApplyFault::NoAnswer: break;
    }
    QString what;
    switch (f.step) {
    case ApplyStep::Identify: what = t.Identifying; break;
    case ApplyStep::Version: what = t.ReadingVersion; break;
    case ApplyStep::Temperature: what = t.ReadingTemperature; break;
    // Read and Write name a setting, so f.param must be set for them; the three steps above need
    // none.
    case ApplyStep::Read: what = t.Reading.arg(host_.caption(*f.param)); break;
    case ApplyStep::Write: what = t.Writing.arg(host_.caption(*f.param)); break;
    }
    const QString mayBe = f.mayBeWritten ? t.MayBeWritten.arg(host_.caption(*f.param)) : QString();
    // A lost line and a silent unit get different sentences around the same step. Only a failed
    // write lists the settings written before it; a failure at an earlier step says that nothing
    // was written.
    return (f.lineLost() ? t.LineLostWhile : t.NoAnswerWhile).arg(what) + mayBe +
           (f.step == ApplyStep::Write ? before : t.NothingWritten);
}

QString TSeriesDialog::leftAloneText(const ApplyReport& report) const
{
    if (report.leftAlone.empty())
        return {};
    QStringList captions;
    for (const ConfigSetting& s : report.leftAlone)
        captions << host_.caption(*s.param);
    return texts().LeftAlone.arg(captions.join(QStringLiteral(", ")));
}
