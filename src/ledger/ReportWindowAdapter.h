#pragma once
// Joins the ledger window and the report window: the ledger shows the
// report through its seam, the report reads the current agent, client and
// loan through its note source, and closing the report brings the ledger back.
#include <memory>
#include <string>

#include "ledger/Unit1.h"
#include "report/Main.h"

namespace kavel::ledger {

class TReportWindowAdapter : public TReportWindowSeam, public report::TNoteSource {
 public:
  TReportWindowAdapter(TForm1& ledger, std::unique_ptr<report::TReportDialogs> dialogs, std::string programFolder,
                       std::string richTextArgument);
  ~TReportWindowAdapter() override;

  report::TMainForm& Report() { return *FReport; }

  void ShowReport() override;
  report::TNoteData CurrentNote() override;
  gdi::Image HeadPicture() override;

 private:
  TForm1& FLedger;
  std::unique_ptr<report::TMainForm> FReport;
};

// The current loan's notes read from the ledger's tables: what the window
// and the headless command both draw.
report::TNoteData CurrentNoteData(TForm1& ledger);

}  // namespace kavel::ledger
