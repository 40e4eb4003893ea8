#include "ledger/Unit1.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QPixmap>
#include <QScrollArea>
#include <QTextEdit>
#include <QTabBar>
#include <QVBoxLayout>
#include <vector>

#include "ledger/Installment.h"
#include "platform/gdi/qt/Fonts.h"
#include "platform/text/Convert.h"
#include "platform/widgets/DBEdit.h"
#include "platform/widgets/DBGrid.h"
#include "platform/widgets/DBNavigator.h"
#include "platform/widgets/ExceptionReport.h"
#include "preview/PreviewErrors.h"

namespace kavel::ledger {
namespace {

using widgets::Guard;

constexpr int kDesignPanelWidth = 917;
constexpr int kDesignPanelHeight = 630;  // the last caption's bottom and a margin

QFont Tahoma(int pixels, bool bold = false) {
  QFont f(QStringLiteral("Tahoma"));
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

// The ledger page keeps the design's absolute positions; the grids are
// anchored left, top and right, so they widen with the window.
class TAnchoredPanel : public QWidget {
 public:
  using QWidget::QWidget;
  void AnchorRight(QWidget* w) { FAnchored.push_back({w, kDesignPanelWidth - (w->x() + w->width())}); }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    for (const auto& a : FAnchored)
      a.widget->resize(std::max(50, width() - a.rightMargin - a.widget->x()), a.widget->height());
    QWidget::resizeEvent(e);
  }

 private:
  struct Anchor {
    QWidget* widget;
    int rightMargin;
  };
  std::vector<Anchor> FAnchored;
};

QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top) {
  auto* l = new QLabel(text, parent);
  l->move(left, top);
  l->adjustSize();
  return l;
}

QLabel* MakeStaticText(QWidget* parent, const QString& text, int left, int top, int w, int h, const char* color) {
  auto* l = new QLabel(text, parent);
  l->setGeometry(left, top, w, h);
  l->setFont(Tahoma(27, true));
  if (color) l->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(color)));
  return l;
}

template <class Edit>
Edit* MakeEdit(QWidget* parent, dataset::TDataSource& source, const char* field, int left, int top, int w) {
  auto* e = new Edit(parent);
  e->SetDataSource(&source);
  e->SetDataField(field);
  e->setGeometry(left, top, w, 21);
  return e;
}

}  // namespace

TForm1::TForm1(std::unique_ptr<TLedgerTables> tables, std::string programFolder, QWidget* parent)
    : QWidget(parent),
      FTables(std::move(tables)),
      FProgramFolder(std::move(programFolder)),
      FLedgerFolder(FProgramFolder) {
  setWindowTitle(QStringLiteral("Kavel."));
  resize(925, 708);
  setWindowOpacity(250.0 / 255.0);
  setFont(Tahoma(11));
  DataSource1.SetDataSet(&tAgente());
  DataSource2.SetDataSet(&tClientes());
  DataSource3.SetDataSet(&tPrestamos());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FPanelPrincipal = new QLabel(this);
  FPanelPrincipal->setObjectName(QStringLiteral("PanelPrincipal"));
  FPanelPrincipal->setFixedHeight(41);
  FPanelPrincipal->setAlignment(Qt::AlignCenter);
  FPanelPrincipal->setFont(Tahoma(11, true));
  FPanelPrincipal->setFrameStyle(QFrame::Panel | QFrame::Raised);
  layout->addWidget(FPanelPrincipal);

  FTabControl1 = new QTabBar(this);
  FTabControl1->setObjectName(QStringLiteral("TabControl1"));
  FTabControl1->setShape(QTabBar::RoundedNorth);
  FTabControl1->setDrawBase(false);
  FTabControl1->setExpanding(false);
  FTabControl1->addTab(QStringLiteral("Cuota"));
  FTabControl1->addTab(QStringLiteral("Acerca de"));
  FTabControl1->setCurrentIndex(1);
  layout->addWidget(FTabControl1);
  // The pages scroll when the window is smaller than they are, so nothing is
  // clipped and a page's size never pushes the window to grow.
  FScrollArea = new QScrollArea(this);
  FScrollArea->setObjectName(QStringLiteral("PagesScroll"));
  FScrollArea->setFrameShape(QFrame::NoFrame);
  FScrollArea->setWidgetResizable(true);
  // A click on the page's free space or a navigator button leaves the focus
  // where it is: taking it would make an edit box write back what was typed
  // before the button acts.
  FScrollArea->setFocusPolicy(Qt::NoFocus);
  FPages = new QWidget(FScrollArea);
  auto* pages = new QGridLayout(FPages);
  pages->setContentsMargins(0, 0, 0, 0);
  FScrollArea->setWidget(FPages);
  layout->addWidget(FScrollArea, 1);

  BuildLedgerPage();
  BuildAboutPage();
  pages->addWidget(FPanel0, 0, 0);
  pages->addWidget(FPanel1, 0, 0);
  FPanel1->raise();  // created after the ledger page, it lies above it

  connect(FTabControl1, &QTabBar::currentChanged, this, [this](int) { Guard(this, [this] { TabControl1Change(); }); });
  tClientes().AfterInsert = [this](dataset::TDataSet& ds) { tClientesAfterInsert(ds); };
  tPrestamos().AfterInsert = [this](dataset::TDataSet& ds) { tPrestamosAfterInsert(ds); };
  // A detail record needs a posted current master record to belong to: a
  // master still being inserted has no key yet, and its details would be
  // orphans under key 0.
  // The user is told in the user's words, without the table's internal name.
  tClientes().BeforeInsert = [this](dataset::TDataSet&) {
    if (!HasPostedRecord(tAgente()))
      throw dataset::EDatabaseError(
          "No hay un agente seleccionado: agregue o elija un agente antes de agregar clientes.");
  };
  tPrestamos().BeforeInsert = [this](dataset::TDataSet&) {
    if (!HasPostedRecord(tClientes()))
      throw dataset::EDatabaseError(
          "No hay un cliente seleccionado: agregue o elija un cliente antes de agregar préstamos.");
  };
  FDBNavigator2->OnCanInsert = [this] { return HasPostedRecord(tAgente()); };
  // "Buscar" finds agents and clients by the beginning of their names.
  FDBGrid1->OnFind = [this](const std::string& text, bool next) { return FTables->Find(llAgentes, "Nombre", text, next); };
  FDBGrid2->OnFind = [this](const std::string& text, bool next) {
    return FTables->Find(llClientes, "Nombre", text, next);
  };
  FDBGrid1->SetSettingsKey(QStringLiteral("DBGrid1"));
  FDBGrid2->SetSettingsKey(QStringLiteral("DBGrid2"));
  FDBGrid3->SetSettingsKey(QStringLiteral("DBGrid3"));
  FDBNavigator3->OnCanInsert = [this] { return HasPostedRecord(tClientes()); };
}

bool TForm1::HasPostedRecord(dataset::TDataSet& master) {
  return master.Active() && !master.IsEmpty() && master.State() != dataset::TDataSetState::dsInsert;
}

TForm1::~TForm1() {
  // The tables outlive the window's handlers: closing a table that is
  // still inserting cancels, and nothing of the window may hear it.
  for (TLedgerList list : {llAgentes, llClientes, llPrestamos}) {
    auto& t = FTables->Table(list);
    t.AfterScroll = t.AfterPost = t.AfterCancel = t.AfterDelete = t.AfterInsert = t.BeforeInsert = nullptr;
  }
  // The controls' links go before the data sources and tables they watch.
  delete FPanel0;
  delete FPanel1;
  FPanel0 = FPanel1 = nullptr;
}

void TForm1::BuildLedgerPage() {
  auto* p = new TAnchoredPanel(FPages);
  FPanel0 = p;
  p->setObjectName(QStringLiteral("Panel0"));
  p->resize(kDesignPanelWidth, 636);
  // Below its design size the page scrolls instead of squeezing its controls.
  p->setMinimumSize(kDesignPanelWidth, kDesignPanelHeight);

  FDBGrid1 = new widgets::TDBGrid(p);
  FDBGrid1->setGeometry(3, 0, 917, 120);
  FDBGrid1->SetDataSource(&DataSource1);
  FDBGrid1->SetColumns({{"Nombre", {}}, {"CLABE", {}}, {"Ciudad", {}}, {"Empresa", {}}, {"Slogan", {}}});
  FDBGrid1->OnCellClick = [this] { DBGrid1CellClick(); };
  p->AnchorRight(FDBGrid1);
  FDBNavigator1 = new widgets::TDBNavigator(p);
  FDBNavigator1->setGeometry(3, 127, 739, 25);
  FDBNavigator1->SetDataSource(&DataSource1);
  MakeStaticText(p, QStringLiteral("Agentes"), 748, 126, 113, 37, "#FF0000");
  const char* agentFields[] = {"Nombre", "CLABE", "Ciudad", "Empresa", "Slogan"};
  const char* agentLabels[] = {"Nombre:", "Banco(CLABE):", "Ciudad:", "Empresa:", "Slogan:"};
  const int agentLefts[] = {8, 168, 328, 488, 640};
  for (int i = 0; i < 5; ++i) {
    MakeLabel(p, QString::fromUtf8(agentLabels[i]), i == 1 ? 169 : agentLefts[i], 166);
    MakeEdit<widgets::TDBEdit>(p, DataSource1, agentFields[i], agentLefts[i], 185, 121);
  }

  FDBGrid2 = new widgets::TDBGrid(p);
  FDBGrid2->setGeometry(3, 212, 912, 111);
  FDBGrid2->SetDataSource(&DataSource2);
  FDBGrid2->SetColumns({{"Nombre", {}}, {"Movil", {}}, {"Direccion", {}}});
  FDBGrid2->OnCellClick = [this] { DBGrid2CellClick(); };
  p->AnchorRight(FDBGrid2);
  FDBNavigator2 = new widgets::TDBNavigator(p);
  FDBNavigator2->setGeometry(3, 329, 745, 25);
  FDBNavigator2->SetDataSource(&DataSource2);
  MakeStaticText(p, QStringLiteral("Clientes"), 754, 329, 112, 37, nullptr);
  MakeLabel(p, QStringLiteral("Nombre:"), 3, 364);
  MakeLabel(p, QStringLiteral("Movil:"), 172, 360);
  MakeLabel(p, QString::fromUtf8("Dirección:"), 331, 360);
  MakeEdit<widgets::TDBEdit>(p, DataSource2, "Nombre", 3, 383, 121);
  MakeEdit<widgets::TDBEdit>(p, DataSource2, "Movil", 172, 380, 121);
  MakeEdit<widgets::TDBEdit>(p, DataSource2, "Direccion", 331, 379, 121);

  FDBGrid3 = new widgets::TDBGrid(p);
  FDBGrid3->setGeometry(3, 416, 910, 95);
  FDBGrid3->SetDataSource(&DataSource3);
  FDBGrid3->SetColumns({{"FechaInicial", {}}, {"Capital", {}}, {"Interes", {}}});
  FDBGrid3->setToolTip(QStringLiteral("Doble Click Master Report Preview"));
  FDBGrid3->OnCellClick = [this] { DBGrid3CellClick(); };
  FDBGrid3->OnDblClick = [this] { DBGrid3DblClick(); };
  p->AnchorRight(FDBGrid3);
  FDBNavigator3 = new widgets::TDBNavigator(p);
  FDBNavigator3->setGeometry(3, 517, 750, 25);
  FDBNavigator3->SetDataSource(&DataSource3);
  MakeStaticText(p, QStringLiteral("Prestamos"), 759, 517, 148, 37, nullptr);
  MakeLabel(p, QStringLiteral("Fecha Inicial:"), 3, 546);
  MakeLabel(p, QStringLiteral("Capital:"), 172, 546);
  MakeLabel(p, QStringLiteral("Interes:"), 331, 546);
  FDBEdit1 = new widgets::TDBDateEdit(p);
  FDBEdit1->SetDataSource(&DataSource3);
  FDBEdit1->SetDataField("FechaInicial");
  FDBEdit1->setGeometry(3, 565, 118, 21);
  FDBEdit2 = MakeEdit<widgets::TDBEdit>(p, DataSource3, "Capital", 169, 565, 121);
  FDBEdit3 = MakeEdit<widgets::TDBEdit>(p, DataSource3, "Interes", 328, 565, 121);

  struct Caption {
    const char* text;
    int top;
    const char* color;
  };
  const Caption captions[] = {{"Pago(Cuota) Mensual:", 548, "#508151"},
                              {"Número de Pagos:", 567, "#3090CF"},
                              {"Importe Total de Interes: ", 586, "#FFD157"},
                              {"Coste Total del Prestamo:", 605, "#942730"}};
  for (const auto& c : captions) {
    QLabel* l = MakeLabel(p, QString::fromUtf8(c.text), 466, c.top);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(c.color)));
  }
  FLabel5Cuota = MakeLabel(p, QStringLiteral("Cuota"), 610, 548);
  FLabel5Cuota->setFont(Tahoma(11, true));
  MakeLabel(p, QStringLiteral("12"), 610, 567);
  FLabel7Interes = MakeLabel(p, QStringLiteral("Interes"), 610, 586);
  FLabel8Total = MakeLabel(p, QStringLiteral("Total"), 610, 605);
  for (QLabel* l : {FLabel5Cuota, FLabel7Interes, FLabel8Total}) l->setMinimumWidth(120);
}

void TForm1::BuildAboutPage() {
  FPanel1 = new QWidget(FPages);
  FPanel1->setObjectName(QStringLiteral("Panel1"));
  FPanel1->resize(389, 584);
  FPanel1->setAutoFillBackground(true);
  auto* v = new QVBoxLayout(FPanel1);
  v->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(QStringLiteral("Kavel."), FPanel1);
  QFont big(QStringLiteral("Californian FB"));
  big.setPixelSize(96);
  big.setBold(true);
  big.setItalic(true);
  title->setFont(big);
  title->setAlignment(Qt::AlignCenter);
  title->setFixedHeight(115);
  v->addWidget(title);
  FImage1 = new QLabel(FPanel1);
  FImage1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  v->addWidget(FImage1, 0, Qt::AlignHCenter | Qt::AlignTop);
  v->addStretch(1);
  FMemo1 = new QTextEdit(FPanel1);
  FMemo1->setReadOnly(true);
  FMemo1->setFixedHeight(95);
  FMemo1->setFrameStyle(QFrame::NoFrame);
  FMemo1->setStyleSheet(QStringLiteral("background: palette(button);"));
  FMemo1->setPlainText(
      QString::fromUtf8("Requisitos:\n\n* Copia Credencial de Elector.\n* Copia de Recibo de Domicilio.\n"
                        "* Copia Titulo de Propiedad.\n* Copia Acta de Nacimiento."));
  // Centre every line, as the memo's alignment does.
  FMemo1->selectAll();
  FMemo1->setAlignment(Qt::AlignHCenter);
  FMemo1->moveCursor(QTextCursor::Start);
  v->addWidget(FMemo1);
}

QString TForm1::TitleCaption() const { return FPanelPrincipal->text(); }

void TForm1::FormCreate() {
  const TLedgerList lists[] = {llAgentes, llClientes, llPrestamos};
  for (TLedgerList list : lists) {
    FTables->OpenDatabase(list, FLedgerFolder);
    FTables->Table(list).Open();
  }
  // Another copy of the program holds the files: this one only shows them.
  if (FTables->ReadOnly()) setWindowTitle(QStringLiteral("Kavel. (solo lectura)"));
  FPanel1->setVisible(true);
  FPanelPrincipal->setText(QStringLiteral("Zarvi Zide"));
  RestrictClients();
  RestrictLoans();
  QPixmap picture;
  QString file = QString::fromStdString(FProgramFolder) + QStringLiteral("Kavel.bmp");
  FPictureProblem.clear();
  if (picture.load(file)) {
    FImage1->setPixmap(picture);
    FImage1->setFixedSize(picture.size());
  } else {
    FPictureProblem = preview::PreviewMessage(preview::PreviewText::CannotOpenFile, {file.toStdString()});
    // Without a window only the notes draw the picture; they say it is missing.
    if (!FWindowless) throw dataset::EDatabaseError(FPictureProblem);
  }
  // Without a window nobody sees the figures: the commands compute what they need.
  if (FWindowless) return;
  FillPanels();

  // From here on the lists below follow their master whatever moved it.
  for (auto* event : {&tAgente().AfterScroll, &tAgente().AfterPost, &tAgente().AfterCancel, &tAgente().AfterDelete})
    *event = [this](dataset::TDataSet&) { FollowAgent(); };
  for (auto* event :
       {&tClientes().AfterScroll, &tClientes().AfterPost, &tClientes().AfterCancel, &tClientes().AfterDelete})
    *event = [this](dataset::TDataSet&) { FollowClient(); };
  for (auto* event :
       {&tPrestamos().AfterScroll, &tPrestamos().AfterPost, &tPrestamos().AfterCancel, &tPrestamos().AfterDelete})
    *event = [this](dataset::TDataSet&) { ShowFigures(); };
  // The first loan's figures; none for an empty ledger, and a loan whose
  // figures cannot be made says so without stopping the start.
  ShowFigures();
}

namespace {
// Counts the follow steps in progress; the ranges that a step applies move
// the lists below, whose own events must not start the step again.
struct TFollowing {
  explicit TFollowing(int& depth) : FDepth(++depth) {}
  ~TFollowing() { --FDepth; }
  int& FDepth;
};
}  // namespace

void TForm1::FollowAgent() {
  if (FFollowDepth > 0) return;
  TFollowing following(FFollowDepth);
  RestrictClients();
  RestrictLoans();
  ShowFigures();
}

void TForm1::FollowClient() {
  if (FFollowDepth > 0) return;
  TFollowing following(FFollowDepth);
  RestrictLoans();
  ShowFigures();
}

void TForm1::ShowFigures() {
  auto& loans = tPrestamos();
  const bool shown = loans.Active() && !loans.IsEmpty() && loans.State() != dataset::TDataSetState::dsInsert;
  if (loans.State() == dataset::TDataSetState::dsEdit) return;  // recomputed when posted
  if (!shown) {
    for (QLabel* l : {FLabel5Cuota, FLabel8Total, FLabel7Interes}) l->clear();
    return;
  }
  // Reported here, not thrown back into the data set's event: the move
  // that brought this loan has happened, only its figures cannot be made.
  std::string failure;
  try {
    CalcCuota();
    FFailureShown.reset();
    return;
  } catch (const dataset::EAbort&) {
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "Unknown error";
  }
  for (QLabel* l : {FLabel5Cuota, FLabel8Total, FLabel7Interes}) l->clear();
  if (failure.empty()) return;
  // The same loan failing the same way again (a refresh on each activation
  // of the window, which closing the message box itself brings) is not a
  // new failure: one message per failure, or the box would come back forever.
  std::pair<dataset::TBookmark, std::string> reported{loans.GetBookmark(), failure};
  if (FFailureShown == reported) return;
  FFailureShown = std::move(reported);
  widgets::ShowErrorMessage(this, QString::fromStdString(failure));
}

void TForm1::FillPanels() {
  // Both pages fill the tab control's client area; the grid layout does.
  FPanel0->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  FPanel1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TForm1::TabControl1Change() {
  FillPanels();
  int tab = FTabControl1->currentIndex();
  FPanel0->setVisible(tab == 0);
  FPanel1->setVisible(tab == 1);
  FPanelPrincipal->setText(tab == 0 ? QStringLiteral("Prestamo Anual(Cuota Constante)") : QStringLiteral("Zarvi Zide"));
}

// Shows only the detail records whose link field equals the master's key.
static void ApplyDetailRange(dataset::TIndexedDataSet& detail, const char* index, const char* field,
                             dataset::TDataSet& master, const char* masterField) {
  detail.SetIndexName(index);
  detail.SetRangeStart();
  detail.FieldByName(field).SetAsInteger(master.FieldByName(masterField).AsInteger());
  detail.SetRangeEnd();
  detail.FieldByName(field).SetAsInteger(master.FieldByName(masterField).AsInteger());
  detail.ApplyRange();
}

void TForm1::RestrictClients() { ApplyDetailRange(tClientes(), "ByKey", "Key", tAgente(), "Key"); }

void TForm1::RestrictLoans() { ApplyDetailRange(tPrestamos(), "ById", "Id", tClientes(), "Id"); }

InstallmentFigures TForm1::CurrentFigures() {
  double rate = tPrestamos().FieldByName("Interes").AsFloat();
  std::int64_t capital = tPrestamos().FieldByName("Capital").AsInteger();
  return CalculateInstallment(capital, rate);
}

void TForm1::CalcCuota() {
  InstallmentFigures f = CurrentFigures();
  const auto& fs = tPrestamos().FormatSettings();
  FLabel5Cuota->setText(QString::fromStdString(text::FloatToStrGeneral(f.installment, fs)));
  FLabel8Total->setText(QString::fromStdString(text::FloatToStrGeneral(f.total, fs)));
  FLabel7Interes->setText(QString::fromStdString(text::FloatToStrGeneral(f.interest, fs)));
}

void TForm1::DBGrid1CellClick() { FollowAgent(); }

void TForm1::DBGrid2CellClick() { FollowClient(); }

// A click on a loan computes from what its boxes hold now, also while the
// loan is being edited.
void TForm1::DBGrid3CellClick() {
  if (tPrestamos().IsEmpty() || tPrestamos().State() == dataset::TDataSetState::dsInsert)
    ShowFigures();
  else
    CalcCuota();
}

void TForm1::DBGrid3DblClick() {
  if (!FReport) {
    widgets::ShowErrorMessage(this, QString::fromUtf8("La ventana del reporte todavía no está disponible."));
    return;
  }
  hide();
  FReport->ShowReport();
}

void TForm1::tClientesAfterInsert(dataset::TDataSet& ds) {
  ds.FieldByName("Key").SetAsInteger(tAgente().FieldByName("Key").AsInteger());
}

void TForm1::tPrestamosAfterInsert(dataset::TDataSet& ds) {
  ds.FieldByName("Id").SetAsInteger(tClientes().FieldByName("Id").AsInteger());
}

void TForm1::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && FTables->ReadOnly())
    Guard(this, [this] { RefreshLists(); });
}

void TForm1::RefreshLists() {
  if (!tAgente().Active()) return;
  tAgente().Refresh();
  FollowAgent();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // What the user typed is kept: a pending edit is posted before the
  // window goes; if it cannot be, the window stays open with the error.
  bool ok = Guard(this, [this] {
    for (TLedgerList list : {llAgentes, llClientes, llPrestamos}) {
      auto& t = FTables->Table(list);
      if (t.Active() && (t.State() == dataset::TDataSetState::dsEdit || t.State() == dataset::TDataSetState::dsInsert))
        t.CheckBrowseMode();
    }
  });
  if (ok)
    event->accept();
  else
    event->ignore();
}

}  // namespace kavel::ledger
