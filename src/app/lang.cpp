// The Czech and English texts of the window and its messages.
#include "app/frm_main.h"

#include "widgets/radio_button.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>

namespace {
struct LangText {
    void (*apply)(TFrmMain& w, const QString& text);
    const char* czech;
    const char* english;
};

// The controls of the configuration panel are null until it is built (EnsureConfigPanel),
// which applies the language in force then.
template <auto Member>
void setText(TFrmMain& w, const QString& t)
{
    if (auto* control = w.*Member)
        control->setText(t);
}
template <auto Member>
void setTitle(TFrmMain& w, const QString& t)
{
    if (auto* control = w.*Member)
        control->setTitle(t);
}
template <auto Member>
void setMessage(TFrmMain& w, const QString& t) { w.*Member = t; }

void setCaption(TFrmMain& w, const QString& t) { w.setWindowTitle(t); }
void setProgVersion(TFrmMain& w, const QString& t)
{
    // Sized to its text with its right edge fixed at 640.
    w.LblProgVersion->setText(t);
    w.LblProgVersion->adjustSize();
    w.LblProgVersion->move(640 - w.LblProgVersion->width(), 192);
}
template <auto Member>
void setLabel(TFrmMain& w, const QString& t)
{
    // Sized to its text; its left edge stays put.
    if (auto* label = w.*Member) {
        label->setText(t);
        label->adjustSize();
    }
}
template <int Tab>
void setTab(TFrmMain& w, const QString& t)
{
    if (w.PgControl)
        w.PgControl->setTabText(Tab, t);
}

using F = TFrmMain;

const LangText Controls[] = {
    {setCaption, "Nastavovací program pro matematický člen RD14 - KALDUR®",
     "Configuration program for RD14 mathematical unit - KALDUR®"},
    {setTitle<&F::GrpBxFilter>, " Typ filtru ", " Filter type "},
    {setProgVersion, "Nastavovací program BH35_Q pro RD14 ver. 1.0.0.0",
     "Configuration program BH35_Q for RD14 ver. 1.0.0.0"},
    {setText<&F::MCommEnd>, "Ukončit spojení", "Close connection"},
    {setTitle<&F::MenuComm>, "Komunikace", "Communication"},
    {setTitle<&F::MenuFile>, "Soubor", "File"},
    {setText<&F::MenuHelp>, "Nápověda", "Help"},
    {setText<&F::MFileClose>, "Konec", "Close"},
    {setText<&F::RdBtnFilt0>, "Bez filtru ( jednotkový skok cca. 180ms )",
     "Without filter ( Output response cca. 180ms )"},
    {setText<&F::RdBtnFilt1>, "Klouzavý průměr ( jednotkový skok cca. 600ms )",
     "Moving average ( Output response cca. 600ms )"},
    {setText<&F::RdBtnFilt2>, "Polynomický filtr ( jednotkový skok cca. 400ms )",
     "Polynomial filter ( Output response cca. 400ms )"},
    {setText<&F::SpdBtnConnect>, "Navázat spojení", "Establish conn."},
    {setTab<1>, "Rozšířené nastavení", "Advanced settings"},
    {setTab<0>, "Nastavení signálů", "Signal Configuration"},
    {setTitle<&F::GrpBxSignalLimit>, " Chybové hlášení 4mA - 20mA (x<3,8mA nebo x>20,2mA) ",
     " Incorrect input 4mA - 20mA (x<3,8 mA or x>20,2 mA) "},
    {setText<&F::RdBtnNoReaction>, "Bez reakce", "Without reaction"},
    {setText<&F::RdBtnZeroDrop>, "Výstup nastaven na 0 mA nebo 0 V", "Output set to 0 mA or 0 V"},
    {setText<&F::RdBtnMaxRise>, "Výstup nastaven na 21 mA nebo 10,4 V", "Output over 21 mA or 10,4 V"},
    {setText<&F::RdBtn35mADrop>, "Výstup nastaven na 3,5 mA", "Output set to 3,5 mA"},
    {setLabel<&F::LblIN1ZERO>, "Počátek", "Zero"},
    {setLabel<&F::LblIN1END>, "Konec", "End"},
    {setLabel<&F::LblIN2ZERO>, "Počátek", "Zero"},
    {setLabel<&F::LblIN2END>, "Konec", "End"},
    {setLabel<&F::LblOUTZERO>, "Počátek", "Zero"},
    {setLabel<&F::LblOUTEND>, "Konec", "End"},
    {setText<&F::RdBtnAdd>, "Součet", "Add"},
    {setText<&F::RdBtnSub>, "Rozdíl", "Subtract"},
    {setText<&F::RdBtnAvg>, "Průměr", "Average"},
    {setTitle<&F::GrpBxOper1>, " Operace ", " Operation "},
    {setText<&F::RdBtnSQRT>, "Odmocnina", "Square root"},
    {setTitle<&F::GrpBxAI1>, " Kanál 1 ", " Channel 1 "},
    {setTitle<&F::GrpBxAI2>, " Kanál 2 ", " Channel 2 "},
    {setTitle<&F::GrpBxAO>, " Výstup ", " Output "},
    {setLabel<&F::LblComPort>, "Vyberte port:", "Choose port :"},
};

const LangText Messages[] = {
    {setMessage<&F::MsgLinkLost>,
     "Spojení s matematickým členem bylo přerušeno a nebo není matematický člen připojen.",
     "Connection with RD14 math. unit was terminated or no converter is connected."},
    {setMessage<&F::MsgInvalidPort>, "Vybrali jste neplatný COM port.", "Invalid COM Port selected."},
    {setMessage<&F::MsgCableLost>,
     "Komunikační kabel byl odpojen nebo došlo k výpadku napájení převodníku.",
     "Communication cable was disconected or power-cut appeared."},
    {setMessage<&F::MsgNoConverter>, "Na lince není připojen převodník ZEK41.",
     "ZEK41 converter is not connected."},
    {setMessage<&F::MsgSelectPort>,
     "Vyberte příslušný COM port, na kterém je připojen matematický člen RD14.",
     "Select COM port, which is RD14 mathematical unit connected to."},
    {setMessage<&F::MsgPortMissing>, "Port neexistuje. Zkontrolujte, zda je převodník připojen.",
     "The port does not exist. Check that the adapter is plugged in."},
    {setMessage<&F::MsgPortBusy>, "Port používá jiný program. Ukončete jej a zkuste to znovu.",
     "Another program is using the port. Close it and try again."},
    {setMessage<&F::MsgPortDenied>, "Nemáte oprávnění tento port otevřít.",
     "You are not allowed to open this port."},
    {setMessage<&F::MsgPortLogInAgain>,
     "Přidejte se do skupiny dialout tímto příkazem, pak se odhlaste a znovu přihlaste:",
     "Add yourself to the group dialout with this command, then log out and log in again:"},
    {setMessage<&F::MsgPortNotSerial>, "Zařízení není sériový port.", "The device is not a serial port."},
    {setMessage<&F::Msg35mAOnly>,
     "Hlášení poklesem výstupu na 3,5 mA je možné pouze pro proudový výstup 4 - 20mA.",
     "Output signal drop to 3,5 mA is only possible when 4 - 20mA current output is selected."},
};
}  // namespace

void TFrmMain::SetLang(int language)
{
    if (language != 0 && language != 1)
        return;
    language_ = language;
    auto apply = [&](const auto& table) {
        for (const LangText& t : table)
            t.apply(*this, QString::fromUtf8(language == 0 ? t.czech : t.english));
    };
    apply(Controls);
    apply(Messages);
}

void TFrmMain::MLangCZClick()
{
    SetLang(0);
    MLangCZ->setChecked(true);
    MLangEN->setChecked(false);
}

void TFrmMain::MLangENClick()
{
    SetLang(1);
    MLangCZ->setChecked(false);
    MLangEN->setChecked(true);
}
