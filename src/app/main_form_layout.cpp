// The main window's layout: every control with its parent, position, size,
// text and look, written as one table in the order the controls are made
// (which is also their tab order), and built by BuildLayout. Positions are
// x,y inside the parent, then width x height, in pixels; a width of 0 sizes
// the control to its text.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "app/combo_selection.h"
#include "app/fonts.h"
#include "app/main_form.h"
#include "app/up_down.h"

namespace librato::app {
namespace {

// The table passes kEdit as the height of every one-line edit, drop-down and spin box, and as the
// up-down's height, so that the up-down lines up with its edit.
constexpr int kEdit = 21;  // height of the one-line edits, lists and spin boxes

// The look of a control's text: pixel size (0: the window's 8 pt dialog
// face), bold, typewriter face, blue.
struct Look {
  int px = 0;
  bool bold = false;
  bool mono = false;
  bool blue = false;
};
// The braces fill the fields in declaration order (px, bold, mono, blue), so kBlue11Bold{11, true,
// false, true} means 11 px, bold, sans, blue; any field left out keeps its default.
constexpr Look kPlain{};
constexpr Look kSans9{9};
constexpr Look kSans13{13};
constexpr Look kBold16{16, true};
constexpr Look kBlue12{12, false, false, true};
constexpr Look kBlue15{15, false, false, true};
constexpr Look kBlue15Bold{15, true, false, true};
constexpr Look kBlue24{24, false, false, true};
constexpr Look kBlue11Bold{11, true, false, true};
constexpr Look kMonoBlue29Bold{29, true, true, true};
constexpr Look kMonoBlue40Bold{40, true, true, true};

// The values are single bits, so a row combines them with |, as in kLocked | kEditable (2 + 8 =
// 10); BuildLayout tests each bit on its own.
enum Flag : unsigned {
  kHidden = 1,       // hidden when created
  kLocked = 2,       // disabled while a run is on (EnableControls)
  kNoBorder = 4,     // a panel without its raised border
  kEditable = 8,     // a drop-down with an edit box
  kChecked = 16,     // a check box or radio button selected when created
  kRightEdge = 32,   // a caption whose x is where it ends
  kCentred = 64,     // text centred in the control
  kAlignRight = 128  // text right-aligned in the control
};

using Member =
    std::variant<QFrame * TMainForm::*, QLabel * TMainForm::*, QLineEdit * TMainForm::*,
                 QComboBox * TMainForm::*, QCheckBox * TMainForm::*, QRadioButton * TMainForm::*,
                 QSpinBox * TMainForm::*, QPushButton * TMainForm::*, QGroupBox * TMainForm::*,
                 QTextEdit * TMainForm::*, QPlainTextEdit * TMainForm::*,
                 QTableWidget * TMainForm::*, UpDown * TMainForm::*>;

// Each row makes one control, and a row may name as its parent only a control made by an earlier
// row, because parents are looked up among the controls already built.
struct Row {
  Member member;       // the control's kind is its member's type
  const char* name;    // objectName
  const char* parent;  // nullptr: the window
  // When w is 0 the control is sized to its content and h is not used; a negative x or y places
  // the control partly outside its parent.
  int x, y, w, h;
  // Read as UTF-8; an empty string still passes through SetText and clears the control's text.
  const char* text;
  Look look;
  unsigned flags;
};

// BuildLayout calls this only when px is above 0, so a Look of 0 keeps the font inherited from the
// parent rather than asking for a zero-pixel face.
QFont FontOf(const Look& look) {
  return look.mono ? MonoPx(look.px, look.bold) : SansPx(look.px, look.bold);
}

// QLabel is tested before QAbstractButton, which covers push buttons, check boxes and radio
// buttons; QTextEdit gets plain text so the formula is not parsed as markup; line edits, combos,
// spin boxes and frames are left unchanged.
void SetText(QWidget* w, const QString& text) {
  if (auto* l = qobject_cast<QLabel*>(w)) {
    l->setText(text);
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(text);
  } else if (auto* t = qobject_cast<QTextEdit*>(w)) {
    t->setPlainText(text);
  }
}

}  // namespace

// The macro writes both the pointer to the member and its name as a string, so each control's
// objectName is its member's name and the parent column refers to controls by that name.
#define CTL(name) &TMainForm::name, #name

// Builds every control from the table, then fills the lists and spin boxes, applies the settings
// the table cannot express, and creates the menu and timers; each control is created with a Qt
// parent, so the window owns all of them.
void TMainForm::BuildLayout() {
  // clang-format off
  static const Row kRows[] = {
    // control              parent        x    y    w    h  text                                                   look           flags
    // Top level of the window
    {CTL(plPicture),        nullptr,      0,   0, 466, 303, "",                                                    kPlain,        0},
    {CTL(Image1),           "plPicture",  2,   2, 460, 300, "",                                                    kPlain,        kCentred},
    {CTL(plWarning),        "plPicture",  1,   1, 464, 160, "",                                                    kPlain,        kHidden},
    {CTL(Label37),          "plWarning", 168, 40,   0,   0, "ВНИМАНИЕ!",                                           kBlue24,       0},
    {CTL(Label38),          "plWarning", 32,  80,   0,   0, "Перед началом работы весы должны быть разгружены!",   kBlue15Bold,   0},
    {CTL(plMain),           nullptr,      0,   0, 665, 575, "",                                                    kPlain,        kHidden | kNoBorder},
    {CTL(reLog),            nullptr,      0, 576, 665,  33, "",                                                    kPlain,        kHidden},
    // Inside plMain
    {CTL(lHelp),            "plMain",     0,  -2,   0,   0, "Справка",                                             kBlue12,       0},
    {CTL(lArchive),         "plMain",    64,  -2,   0,   0, "Архив",                                               kBlue12,       0},
    {CTL(lEvaluation),      "plMain",   114,  -2,   0,   0, "Оценка",                                              kBlue12,       0},
    {CTL(lBalance),         "plMain",   172,  -2,   0,   0, "Весы",                                                kBlue12,       0},
    {CTL(Panel5),           "plMain",    -1,  16, 664,  42, "",                                                    kPlain,        0},
    {CTL(Label1),           "Panel5",     0,   3, 664,  18, "Поверка гирь методом сличения с эталонной гирей",     kBlue15Bold,   kCentred},
    {CTL(Label2),           "Panel5",     0,  21, 664,  18, "циклы ABA, ABBA и AB1…BnA на весах с последовательным портом", kBlue15, kCentred},
    {CTL(Panel4),           "plMain",    -3,  52, 668, 336, "",                                                    kPlain,        0},
    // Inside Panel4
    {CTL(cbSKO),            "Panel4",    14,  18,   0,   0, "Определение СКО",                                     kPlain,        kLocked},
    {CTL(Label32),          "Panel4",   136,  22,   0,   0, "№ протокола: ",                                       kPlain,        kLocked},
    {CTL(edtProtoNum),      "Panel4",   216,  18,  81, kEdit, "",                                                  kPlain,        kLocked},
    // Left block Panel1
    {CTL(Panel1),           "Panel4",     0,  40, 309, 180, "",                                                    kPlain,        0},
    {CTL(Label5),           "Panel1",     8,  13,   0,   0, "Заказчик:",                                           kPlain,        kLocked},
    {CTL(eCustomer),        "Panel1",    84,   9, 219, kEdit, "",                                                  kPlain,        kLocked},
    {CTL(Label40),          "Panel1",     8,  40,   0,   0, "Исполнитель:",                                        kPlain,        kLocked},
    {CTL(eCompany),         "Panel1",    84,  36, 219, kEdit, "",                                                  kPlain,        kLocked},
    {CTL(Label18),          "Panel1",     8,  67,   0,   0, "Поверитель:",                                         kPlain,        kLocked},
    {CTL(eTester),          "Panel1",    84,  63, 219, kEdit, "",                                                  kPlain,        kLocked},
    {CTL(Label4),           "Panel1",     8,  92,   0,   0, "Последовательный порт связи:",                        kPlain,        kLocked},
    {CTL(ComCB),            "Panel1",   195,  88,  75, kEdit, "",                                                  kPlain,        kLocked | kEditable},
    {CTL(Label3),           "Panel1",     8, 116,   0,   0, "Время считывания результата:",                        kPlain,        kLocked},
    {CTL(cbInterval),       "Panel1",   195, 112,  75, kEdit, "",                                                  kSans9,        kLocked},
    {CTL(Label26),          "Panel1",   274, 116,   0,   0, "с",                                                   kPlain,        kLocked},
    {CTL(Label8),           "Panel1",     8, 139,   0,   0, "Количество проверяемых гирь:",                        kPlain,        kLocked},
    {CTL(eTotLoad),         "Panel1",   195, 135,  58, kEdit, "",                                                  kPlain,        kLocked},
    {CTL(ud),               "Panel1",   253, 135,  17, kEdit, "",                                                  kPlain,        kLocked},
    {CTL(Label9),           "Panel1",   274, 139,   0,   0, "штук",                                                kPlain,        kLocked},
    {CTL(cbAddNames),       "Panel1",     9, 158,   0,   0, "Ввести номера гирь",                                  kPlain,        kLocked},
    {CTL(bLNShow),          "Panel1",   138, 158,  17,  16, " ...",                                                kPlain,        kLocked | kHidden},
    // Right block Panel2
    {CTL(Panel2),           "Panel4",   309,   8, 358, 297, "",                                                    kPlain,        0},
    {CTL(Label7),           "Panel2",   192,   0,   0,   0, "Циклов\nна гирю",                                     kPlain,        kLocked},
    {CTL(Label30),          "Panel2",   264,   0,   0,   0, "  Гирь\nв цикле",                                     kPlain,        kLocked},
    {CTL(rbFirst),          "Panel2",     8,  29,   0,   0, "Групповой цикл",                                      kPlain,        kLocked | kChecked},
    {CTL(Label27),          "Panel2",   208,  27,   0,   0, "1",                                                   kBold16,       0},
    {CTL(Label29),          "Panel2",   248,  27,   0,   0, "A",                                                   kBold16,       0},
    {CTL(seLoadInCycle),    "Panel2",   264,  26,  49, kEdit, "",                                                  kPlain,        kLocked},
    {CTL(Label28),          "Panel2",   312,  27,   0,   0, "BA",                                                  kBold16,       0},
    {CTL(rbSecond),         "Panel2",     8,  51,   0,   0, "Индивидуальный цикл",                                 kPlain,        kLocked},
    {CTL(seCyclesToWeight), "Panel2",   192,  50,  41, kEdit, "",                                                  kPlain,        kLocked},
    {CTL(cbMethod),         "Panel2",   248,  50,  89, kEdit, "",                                                  kPlain,        kLocked},
    {CTL(Panel3),           "Panel2",    28,  68, 320,  24, "",                                                    kPlain,        kNoBorder},
    {CTL(Label31),          "Panel3",     0,   6,   0,   0, "Циклы",                                               kPlain,        kLocked},
    {CTL(rbDepend),         "Panel3",    55,   4,   0,   0, "Взаимозависимые",                                     kPlain,        kLocked | kChecked},
    {CTL(rbIndepend),       "Panel3",   186,   4,   0,   0, "Не взаимозависимые",                                  kPlain,        kLocked},
    {CTL(Label12),          "Panel2",   265,  98,   0,   0, "Номинальное значение массы эталонной гири:",          kPlain,        kLocked | kRightEdge},
    {CTL(eW),               "Panel2",   269,  94,  64, kEdit, "",                                                  kPlain,        kLocked},
    {CTL(Label13),          "Panel2",   337,  98,   0,   0, "г",                                                   kPlain,        kLocked},
    {CTL(Label10),          "Panel2",   265, 123,   0,   0, "Условная масса эталонной гири:",                      kPlain,        kLocked | kRightEdge},
    {CTL(eReal),            "Panel2",   269, 119,  63, kEdit, "",                                                  kPlain,        kLocked},
    {CTL(Label16),          "Panel2",   337, 123,   0,   0, "г",                                                   kPlain,        kLocked},
    {CTL(Label24),          "Panel2",   273, 148,   0,   0, "Класс (разряд) точности эталонной гири:",             kPlain,        kLocked | kRightEdge},
    {CTL(cbAccClass),       "Panel2",   277, 144,  58, kEdit, "",                                                  kSans9,        kLocked | kEditable},
    {CTL(Label17),          "Panel2",   187, 172,   0,   0, "Номер эталонной гири:",                               kPlain,        kLocked | kRightEdge},
    {CTL(eSampleNumber),    "Panel2",   191, 168, 144, kEdit, "",                                                  kPlain,        kLocked},
    {CTL(Label25),          "Panel2",   187, 196,   0,   0, "№ свидетельства (сертификата):",                      kPlain,        kLocked | kRightEdge},
    {CTL(eCer),             "Panel2",   191, 192, 144, kEdit, "",                                                  kPlain,        kLocked},
    {CTL(Label22),          "Panel2",     8, 235,   0,   0, "t =",                                                 kBold16,       kLocked},
    {CTL(eTemp),            "Panel2",    41, 234,  80, kEdit, "",                                                  kPlain,        kLocked},
    {CTL(Label23),          "Panel2",   125, 235,   0,   0, "°C",                                                  kBold16,       kLocked},
    // The Greek nu of the humidity symbol, shown directly.
    {CTL(Label33),          "Panel2",   186, 235,   0,   0, "ν =",                                                 kBold16,       kLocked},
    {CTL(eWet),             "Panel2",   219, 234,  86, kEdit, "",                                                  kPlain,        kLocked},
    {CTL(Label34),          "Panel2",   309, 235,   0,   0, "%",                                                   kBold16,       kLocked},
    {CTL(Label35),          "Panel2",     8, 267,   0,   0, "P =",                                                 kBold16,       kLocked},
    {CTL(ePressure),        "Panel2",    41, 266,  80, kEdit, "",                                                  kPlain,        kLocked},
    {CTL(cbUoM),            "Panel2",   128, 266, 113, kEdit, "",                                                  kPlain,        kLocked | kEditable},
    // The live reading, the prompt area and the formulas (Panel4)
    {CTL(pCur),             "Panel4",     1, 220, 308,  36, "",                                                    kPlain,        0},
    // lCur's right edge is where its initial "0" ends.
    {CTL(lCur),             "pCur",       2,   2, 211,  33, "0",                                                   kMonoBlue29Bold, kAlignRight},
    {CTL(labStab),          "pCur",     240,   0,   0,   0, "g",                                                   kMonoBlue29Bold, kHidden},
    {CTL(gbStatus),         "Panel4",    -2, 250, 312,  56, "",                                                    kPlain,        0},
    {CTL(labHintSmall),     "gbStatus",  10,   6, 284,  14, "Поставьте проверяемую гирю",                          kBlue11Bold,   0},
    {CTL(labHint),          "gbStatus",  10,  17, 292,  39, "A100",                                                kMonoBlue40Bold, 0},
    {CTL(mFormula),         "Panel4",     2, 304, 660,  32,
     "Хi=Bi-1/2 (Aн+Ак) для метода АВА и АВ1…В5А;   ХJ=1/2 {(Bi-Aн) +(Bi+1-Ак)} для метода АВВА, \n"
     "где Aн и Aк - обозначение эталонной гири в начале и конце каждого цикла АВА (АВВА).",            kPlain,        kCentred},
    // The results grid, the standard deviation and the commands (Panel11)
    {CTL(Panel11),          "plMain",     0, 390, 649, 186, "",                                                    kPlain,        0},
    {CTL(StrGrid1),         "Panel11",   -1,   3, 668, 150, "",                                                    kPlain,        0},
    {CTL(lblSKO),           "Panel11",  376, 160, 270,  18, "",                                                    kSans13,       0},
    {CTL(btnStart),         "Panel11",    0, 155,  84,  28, "Начать",                                              kPlain,        0},
    {CTL(btnStop),          "Panel11",    0, 155,  84,  28, "Прервать",                                            kPlain,        kHidden},
    {CTL(btnSave),          "Panel11",   90, 155,  84,  28, "Сохранить",                                           kPlain,        kLocked},
    {CTL(btnClear),         "Panel11",  180, 155,  84,  28, "Очистить окно",                                       kPlain,        kLocked},
    {CTL(btnPrint),         "Panel11",  270, 155,  84,  28, "Печать",                                              kPlain,        kLocked},
  };
  // The lists: items, the item selected when created (-1: none), rows
  // shown, and the text of an edit box with no item selected.
  struct List {
    // Pointer to the form member holding the drop-down; by this point the main table has already
    // created that control.
    QComboBox* TMainForm::*combo;
    QStringList items;
    // Index selected after the items are added; -1 leaves nothing selected.
    int selected;
    // Upper limit on the number of items the open drop-down shows before it scrolls.
    int rows;
    // Put in the edit box after the selection is made, so cbAccClass shows "F1" even though its
    // selected index is -1; an empty string skips this step.
    const char* text;
  };
  // Each combo listed here must also have a row in kRows, because this table only fills controls
  // that already exist.
  static const List kLists[] = {
    {&TMainForm::ComCB,      {},                                                -1, 10, ""},  // filled at start-up
    {&TMainForm::cbInterval, {"3", "4", "5", "10", "15", "20"},                  0, 10, ""},
    {&TMainForm::cbMethod,   {"ABA", "ABBA"},                                    0, 10, ""},
    {&TMainForm::cbAccClass, {"E1", "E2", "F1", "F2", "M1", "1", "2", "3", "4"}, -1, 10, "F1"},
    {&TMainForm::cbUoM,      {"мм рт.ст.", "мбар (гПа)"},                        0, 10, ""},
  };
  // The spin boxes: range and value when created.
  struct Range {
    // Pointer to the form member holding the spin box.
    QSpinBox* TMainForm::*spin;
    int minimum, maximum, value;
  };
  // seLoadInCycle allows 1 to 5 weights per cycle and seCyclesToWeight 1 to 10 cycles per weight;
  // both start at 1.
  static const Range kRanges[] = {
    {&TMainForm::seLoadInCycle,    1,  5, 1},
    {&TMainForm::seCyclesToWeight, 1, 10, 1},
  };
  // clang-format on

  QHash<QString, QWidget*> made;
  // Rows run in table order, which is also the creation order and therefore the tab order.
  for (const Row& r : kRows) {
    // A null parent column means the window itself; otherwise the lookup returns nullptr when no
    // earlier row made a control of that name.
    QWidget* parent = r.parent ? made.value(r.parent) : this;
    // A misspelt parent, or a child listed before its parent, stops the build here with the
    // missing name instead of creating a control with no owner.
    if (!parent) throw std::logic_error(std::string("layout: no parent ") + r.parent);
    // The visited alternative's member-pointer type decides which widget class is constructed, so
    // the Member variant is the only place where a control's kind is stated.
    QWidget* w = std::visit(
        [&](auto member) -> QWidget* {
          using W = std::remove_pointer_t<std::remove_reference_t<decltype(this->*member)>>;
          // this->*member gives a reference to the member's pointer; the traits strip the
          // reference and the pointer, so for QLabel* TMainForm::* the class W is QLabel, built
          // with the parent as its Qt owner.
          auto* widget = new W(parent);
          this->*member = widget;
          return widget;
        },
        r.member);
    w->setObjectName(r.name);
    made.insert(r.name, w);
    // A Look of 0 keeps the parent's font.
    if (r.look.px > 0) w->setFont(FontOf(r.look));
    // Only WindowText becomes blue, which is the colour labels and buttons draw their text in.
    if (r.look.blue) {
      QPalette pal = w->palette();
      pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
      w->setPalette(pal);
    }
    // The exact-class test matters because QLabel, QTextEdit and QPlainTextEdit also derive from
    // QFrame; only plain panels get the raised border, and kNoBorder keeps plMain and Panel3 flat.
    if (w->metaObject() == &QFrame::staticMetaObject && !(r.flags & kNoBorder))
      static_cast<QFrame*>(w)->setFrameStyle(QFrame::Panel | QFrame::Raised);
    // NoInsert keeps text typed into an editable drop-down out of its item list, so ComCB,
    // cbAccClass and cbUoM offer only the items added to them.
    if (auto* combo = qobject_cast<QComboBox*>(w); combo && (r.flags & kEditable)) {
      combo->setEditable(true);
      combo->setInsertPolicy(QComboBox::NoInsert);
    }
    SetText(w, QString::fromUtf8(r.text));
    // Alignment applies to labels only; when a row sets both kCentred and a right-side flag, the
    // right alignment is applied second and wins.
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (r.flags & kCentred) label->setAlignment(Qt::AlignCenter);
      if (r.flags & (kAlignRight | kRightEdge))
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    // Radio buttons are exclusive only among siblings, so rbFirst and rbSecond in Panel2 form one
    // group and rbDepend and rbIndepend in Panel3 another; each group starts with its first button
    // checked.
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && (r.flags & kChecked)) b->setChecked(true);
    // With a fixed width the table's height is used as is; otherwise adjustSize sizes the control
    // to the text and font already set above, which is why it runs after SetText.
    if (r.w > 0) {
      w->setGeometry(r.x, r.y, r.w, r.h);
    } else {
      w->move(r.x, r.y);
      w->adjustSize();
      // For a right-edge caption, x is where its text must end. If Label12 comes out 240 px wide,
      // it moves to 265 − 240 = 25, ending four pixels before eW at 269. A caption wider than x is
      // clamped to 0.
      if (r.flags & kRightEdge) w->move(std::max(0, r.x - w->width()), r.y);
    }
    // Hiding comes after the geometry is set, so hidden controls such as plWarning still have the
    // size that FitPictureToContent reads.
    if (r.flags & kHidden) w->hide();
    // Collected in table order for EnableControls; only rows with kLocked are added, so panels,
    // the live reading and the command buttons other than Save, Clear and Print stay out.
    if (r.flags & kLocked) lockedWhileRunning_.push_back(w);
  }
  // Runs after the table loop because each entry's combo pointer is only set once its row has been
  // built.
  for (const List& l : kLists) {
    QComboBox* combo = this->*l.combo;
    // ComCB gets no items here, so its entry only sets the visible row count and the selection.
    combo->addItems(l.items);
    combo->setMaxVisibleItems(l.rows);
    // The -1 entries pass through as is.
    SelectIndex(combo, l.selected);
    if (*l.text) combo->setEditText(QString::fromUtf8(l.text));
  }
  // setRange runs before setValue, so the start value is checked against the new limits.
  for (const Range& r : kRanges) {
    (this->*r.spin)->setRange(r.minimum, r.maximum);
    (this->*r.spin)->setValue(r.value);
  }

  // What the table does not say.
  const QPixmap splash(":/librato/pictures/splash.png");
  // If the resource is missing, the picture stays empty and the panel keeps its layout size.
  if (!splash.isNull())
    Image1->setPixmap(splash.scaled(460, 300, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  // The log only receives text from code and cannot be typed into.
  reLog->setReadOnly(true);
  // The memo is never shown; it keeps only the latest lines so that a long
  // run does not fill memory with text nobody reads (the trace keeps more).
  reLog->setMaximumBlockCount(20000);
  // These four captions in the top row of plMain show a pointing hand while the mouse is over
  // them.
  lHelp->setCursor(Qt::PointingHandCursor);
  lArchive->setCursor(Qt::PointingHandCursor);
  lEvaluation->setCursor(Qt::PointingHandCursor);
  lBalance->setCursor(Qt::PointingHandCursor);
  // labHint has no alignment flag in the table, so its alignment is set here.
  labHint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // mFormula is a QTextEdit, so the kCentred flag in its row has no effect; the settings below
  // make it look like a fixed caption.
  mFormula->setReadOnly(true);
  mFormula->setFrameStyle(QFrame::NoFrame);
  mFormula->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mFormula->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With NoFocus the formula box is skipped by Tab and cannot receive the text cursor.
  mFormula->setFocusPolicy(Qt::NoFocus);
  {
    QPalette pal = mFormula->palette();
    // Base set to Window blends the box into its panel, and the text is drawn in grey.
    pal.setColor(QPalette::Base, pal.color(QPalette::Window));
    pal.setColor(QPalette::Text, QColor(96, 96, 96));
    mFormula->setPalette(pal);
  }
  // The formula text contains a "\n", so the document has two blocks; each block is centred
  // separately because alignment belongs to the block, not to the widget.
  for (QTextBlock b = mFormula->document()->begin(); b.isValid(); b = b.next()) {
    QTextCursor c(b);
    QTextBlockFormat f = b.blockFormat();
    f.setAlignment(Qt::AlignHCenter);
    c.setBlockFormat(f);
  }
  // Four digits cover any laboratory's batch; a longer number would have the
  // numbers dialog and the plan allocate without bound.
  eTotLoad->setMaxLength(4);
  // The up-down is bound to eTotLoad once both exist; the table already placed it at 253, where
  // the edit ends (195 + 58).
  ud->attach(eTotLoad, 1, 100);
  ud->setPosition(5);
  bLNShow->setToolTip("Показать номера гирь");
  // The units drop-down has no frame, and its palette below matches the panel, so it reads as part
  // of the pressure line.
  cbUoM->setFrame(false);
  // Right-to-left direction mirrors the drop-down, so its arrow and text swap sides.
  cbUoM->setLayoutDirection(Qt::RightToLeft);
  {
    QPalette pal = cbUoM->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Window));
    pal.setColor(QPalette::Button, pal.color(QPalette::Window));
    cbUoM->setPalette(pal);
  }
  // The grid already has its parent and its 668 × 150 size from the table when this call runs.
  SetUpResultsGrid();

  // The parts without a place: the tray menu and the timers.
  PopupMenu1 = new QMenu(this);
  // The menu and its single action are named the same way as the controls, so they can be found by
  // objectName.
  PopupMenu1->setObjectName("PopupMenu1");
  N2 = PopupMenu1->addAction("Закрыть");
  N2->setObjectName("N2");
  timerShowMain = new QTimer(this);
  timerShowMain->setObjectName("timerShowMain");
  // Intervals are in milliseconds; only tCur is started here, and the other timers wait until
  // other code starts them.
  timerShowMain->setInterval(3500);
  timerWeight = new QTimer(this);
  timerWeight->setObjectName("timerWeight");
  timerWeight->setInterval(400);
  tCur = new QTimer(this);
  tCur->setObjectName("tCur");
  tCur->setInterval(200);
  tCur->start();  // on in the layout; the start-up's StopRun switches it off
  timerArchive = new QTimer(this);
  timerArchive->setObjectName("timerArchive");
  timerArchive->setInterval(2000);
}

#undef CTL

// Sizes the window to the visible top-level children. plMain at 665 × 575 with reLog at y 576 and
// height 33 gives 665 × 609; the picture alone gives 466 × 303.
void TMainForm::FitToContent() {
  int w = 0, h = 0;
  for (QWidget* child : {static_cast<QWidget*>(plPicture), static_cast<QWidget*>(plMain),
                         static_cast<QWidget*>(reLog)}) {
    // A child that has not been created yet, or is hidden, adds nothing to the size.
    if (!child || child->isHidden()) continue;
    // QRect::right() is x + width − 1, so adding 1 gives the first pixel past the child.
    w = std::max(w, child->geometry().right() + 1);
    h = std::max(h, child->geometry().bottom() + 1);
  }
  // With nothing visible, w and h stay 0 and the window keeps its current size; otherwise
  // setFixedSize also stops the user from resizing it.
  if (w > 0 && h > 0) setFixedSize(w, h);
}

// Call after showing or hiding Image1 or plWarning, so that the panel's size follows the part that
// is currently visible.
void TMainForm::FitPictureToContent() {
  // The picture panel is sized to what it shows: the splash at its layout
  // size, or the start warning alone with its one-pixel margin all round.
  if (!Image1->isHidden()) {
    // Restores the panel's table size when the splash is visible; the splash is checked first.
    plPicture->resize(466, 303);
  } else if (!plWarning->isHidden()) {
    const QRect warning = plWarning->geometry();
    // The warning's left and top offsets are added again on the far side. At (1, 1) with size 464
    // × 160, right is 464 and bottom 160, so the panel becomes 466 × 162.
    plPicture->resize(warning.right() + 1 + warning.left(), warning.bottom() + 1 + warning.top());
  }
  // While the picture panel is hidden, the window is left at its size so that it does not shrink
  // to plMain.
  if (!plPicture->isHidden()) FitToContent();
}

}  // namespace librato::app
