/*
 * Connects the ledger window to the report window: the adapter registers itself with the ledger on
 * construction and unregisters on destruction, and answers the report's requests for the current
 * note and head picture from the ledger's tables and image.
 */
#include "ledger/ReportWindowAdapter.h"

#include <QPixmap>

#include "platform/gdi/qt/QtPainterDC.h"
#include "platform/text/Codepage.h"
#include "platform/text/Convert.h"

namespace kavel::ledger {

report::TNoteData CurrentNoteData(TForm1& ledger) {
  report::TNoteData note;
  auto text = [](dataset::TIndexedDataSet& table, const char* field) {
    // An empty table gives an empty string rather than reading a field with no record.
    return table.IsEmpty() ? std::u16string() : text::Utf8ToUtf16(table.FieldByName(field).AsString());
  };
  note.agentName = text(ledger.tAgente(), "Nombre");
  note.agentCity = text(ledger.tAgente(), "Ciudad");
  note.agentAccount = text(ledger.tAgente(), "CLABE");
  note.clientName = text(ledger.tClientes(), "Nombre");
  auto& loans = ledger.tPrestamos();
  if (loans.IsEmpty()) return note;  // no loan: no date, no installment
  const auto& date = loans.FieldByName("FechaInicial");
  if (!date.IsNull()) note.startDate = date.AsDateTime();
  // The figure is computed from the loan now, not read back from the label.
  note.installment =
      text::Utf8ToUtf16(text::FloatToStrGeneral(ledger.CurrentFigures().installment, loans.FormatSettings()));
  return note;
}

TReportWindowAdapter::TReportWindowAdapter(TForm1& ledger, std::unique_ptr<report::TReportDialogs> dialogs,
                                           std::string programFolder, std::string richTextArgument)
    : FLedger(ledger),
      FReport(std::make_unique<report::TMainForm>(*this, std::move(dialogs), std::move(programFolder),
                                                  std::move(richTextArgument))) {
  // Closing the report shows the ledger again, which DBGrid3DblClick hid before opening it.
  FReport->OnClosed = [this] { FLedger.show(); };
  FLedger.SetReportWindow(this);
}

// The ledger stops calling through this adapter once it is gone.
TReportWindowAdapter::~TReportWindowAdapter() { FLedger.SetReportWindow(nullptr); }

void TReportWindowAdapter::ShowReport() { FReport->ShowForLoan(); }

report::TNoteData TReportWindowAdapter::CurrentNote() { return CurrentNoteData(FLedger); }

gdi::Image TReportWindowAdapter::HeadPicture() {
  const QPixmap picture = FLedger.Image1()->pixmap();
  // A missing picture gives an empty image rather than converting a null pixmap.
  return picture.isNull() ? gdi::Image() : gdi::FromQImage(picture.toImage());
}

}  // namespace kavel::ledger
