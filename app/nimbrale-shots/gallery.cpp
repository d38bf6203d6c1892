// The component gallery: every component of the design system on one page.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "nb_design/controls.hpp"
#include "nb_design/display.hpp"
#include "nb_design/form.hpp"
#include "nb_design/icons.hpp"
#include "nb_design/rows.hpp"
#include "nb_design/text.hpp"
#include "shots.hpp"

namespace nimbrale_shots {
namespace {

using namespace nb_design;

// Lays the widgets out from the left at their own widths, centred on one line; the stretch at the
// end takes up the spare width. The layout makes the holder their parent, and the holder itself
// has none until the caller adds it to a layout.
QWidget* row(std::initializer_list<QWidget*> widgets, int spacing = 10) {
  auto* holder = new QWidget;
  auto* layout = new QHBoxLayout(holder);
  // Without margins, a row lines up with the widgets that stand directly in the column.
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (auto* w : widgets)
    layout->addWidget(w, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  return holder;
}

// The widgets are made without a parent and get one when a layout takes them in, so deleting the
// page frees the whole column.
QWidget* controlsColumn() {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setSpacing(14);
  layout->addWidget(row({new NBLockup(1), new NBMark(48), new NBMark(24), new NBLockup(0.75)}));
  layout->addWidget(new Text("Unlock your vault", NBFont::display));
  layout->addWidget(new Text("Section heading", NBFont::headline));
  layout->addWidget(new Text("Secondary text in subhead.", NBFont::subhead, Role::Text2));
  // These two are made ahead of their row because their states are set by calls, not by the
  // constructor.
  auto* disabled = new NBButton("Disabled", NBButton::Kind::primary, false);
  disabled->setEnabled(false);
  auto* busy = new NBButton("Unlock", NBButton::Kind::primary, false);
  busy->setBusy(true);
  // The last argument is false for the buttons that share a row and true for the two below that
  // fill the column's width.
  layout->addWidget(row({new NBButton("Primary", NBButton::Kind::primary, false),
                         new NBButton("Secondary", NBButton::Kind::secondary, false),
                         new NBButton("Quiet", NBButton::Kind::quiet, false)}));
  layout->addWidget(
      row({new NBButton("Danger", NBButton::Kind::danger, false),
           new NBButton("Delete", NBButton::Kind::dangerFill, false), disabled, busy}));
  auto* face = new NBButton("Unlock with system authentication", NBButton::Kind::secondary, true);
  face->setSymbol("faceid");
  layout->addWidget(face);
  // The overlong title is there to show what the button does with text that can't fit on one line.
  layout->addWidget(
      new NBButton("A full-width primary button whose title is far too long to fit "
                   "on one line of this column",
                   NBButton::Kind::primary, true));

  // Three fields in three states: a placeholder with no text, a filled secure field with a hint,
  // and a monospaced one that has an error as well as a hint.
  auto* plain = new NBTextField;
  plain->setPlaceholderText("you@example.com");
  layout->addWidget(new NBField("Email", plain));
  auto* password = new NBTextField;
  password->setSecure(true);
  password->setText("correct horse");
  auto* withHint = new NBField("Master password", password);
  withHint->setHint(QString("At least 10 characters."));
  layout->addWidget(withHint);
  auto* key = new NBTextField;
  key->setMono(true);
  key->setText("N1-ABCDEF-GHJKM");
  // Hint and error are both set, so the picture shows how the field treats the two together.
  auto* withError = new NBField("Secret Key", key);
  withError->setHint(QString("Dashes are optional."));
  withError->setError(QString("This is not a Secret Key."));
  layout->addWidget(withError);
  auto* area = new NBTextArea(3, 8);
  area->setPlaceholder("nimbrale://setup/v1?…");
  area->setFont(faceFont(Face::MonoMedium, 13));
  layout->addWidget(area);
  // The copy action is an empty callback, as in the password and code rows of the next column: the
  // gallery is only looked at, and nothing here is clicked.
  layout->addWidget(row(
      {new NBIconButton("eye", "Reveal password", Role::Text2),
       new NBCopyButton("Copy password", [] {}), new NBIconButton("trash", "Delete", Role::Danger),
       new Switch("Sync with my server"), new Segmented({"System", "Light", "Dark"})}));
  // Takes up the height left over, so the controls stay together at the top instead of spreading
  // down the page.
  layout->addStretch(1);
  return column;
}

QWidget* displayColumn() {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setSpacing(14);
  // Handed to the first banner as its action; the other two have none, and the second has no
  // detail text either.
  auto* actions = new NBButton("Sync now", NBButton::Kind::secondary, false);
  layout->addWidget(new NBBanner(NBBanner::Kind::info, "Signed in",
                                 QString("Your vault syncs every 15 minutes."), actions));
  layout->addWidget(new NBBanner(NBBanner::Kind::warn, "Approval pending", std::nullopt));
  layout->addWidget(new NBBanner(NBBanner::Kind::bad, "The server sent an older vault",
                                 QString("Syncing is paused until you check it.")));
  layout->addWidget(row({new StatusPill(StatusPill::Kind::ok, "Synced"),
                         new StatusPill(StatusPill::Kind::wait, "Waiting for approval"),
                         new StatusPill(StatusPill::Kind::off, "Offline"),
                         new StatusPill(StatusPill::Kind::bad, "Alarm")}));
  auto* tiles = new QWidget;
  auto* tileRow = new QHBoxLayout(tiles);
  tileRow->setContentsMargins(0, 0, 0, 0);
  // Varied titles at one size, so that the tiles can be compared side by side; "eBay" adds one
  // that starts with a small letter.
  for (const char* title : {"Apple", "Bank", "Chase", "Dropbox", "eBay", "Figma", "GitHub", ""}) {
    tileRow->addWidget(new MonogramTile(title, 36));
  }
  tileRow->addWidget(new MonogramTile("mail", 28));
  tileRow->addStretch(1);
  layout->addWidget(tiles);
  // The two flags are set the opposite way round in the next row, so each is seen both on and off,
  // and the second row also goes without a subtitle.
  layout->addWidget(new ItemRow({"GitHub", QString("octocat@example.com"), true, false}));
  layout->addWidget(new ItemRow({"Bank of Example", std::nullopt, false, true}));
  layout->addWidget(new FieldRow("Username", new Text("octocat@example.com", NBFont::body)));
  layout->addWidget(new PasswordFieldRow("Password", nb_base::SecretString("Tr0ub4dor&3"), [] {}));
  // The same kind of row as the one above, but opened with setRevealed, so the hidden and the
  // shown form appear one under the other.
  auto* revealed = new PasswordFieldRow("Password", nb_base::SecretString("Tr0ub4dor&3!x"), [] {});
  revealed->setRevealed(true);
  layout->addWidget(revealed);
  // Two codes at different points of a 30-second period. The numbers are fixed, so the rows don't
  // depend on the time of the run.
  layout->addWidget(new TOTPRow("123456", 17, 30, [] {}));
  layout->addWidget(new TOTPRow("654321", 4, 30, [] {}));
  // The spacing of 20 replaces row's usual 10, to keep the large QR card and the code apart.
  layout->addWidget(
      row({new QRCard(nb_base::SecretString("nimbrale://setup/v1?gallery"), "Setup QR code"),
           new ConfirmationCode("482913")},
          20));
  layout->addStretch(1);
  return column;
}

QWidget* formColumn() {
  auto* form = new FormView(nullptr, 420);
  auto* account = form->addSection("Your account");
  account->addLabeledRow("Server", new Text("sync.example.com", Role::Text2));
  account->addLabeledRow("Certificate pins", new Text("2", Role::Text2));
  account->setFooter("Your Secret Key and server came from the code.");
  auto* more = form->addSection("Disclosure and progress");
  auto* inside = new Text("Copy the code, then on the new device choose “Paste Setup Code”.",
                          NBFont::footnote, Role::Text);
  inside->wrapping();
  auto* disclosure = new Disclosure("Can't scan?", inside);
  // Opened, because a closed disclosure would leave its text out of the picture.
  disclosure->setExpanded(true);
  more->addRow(disclosure);
  more->addRow(progressRow("Connecting to the server…"));
  // A section without a title, whose footer takes the danger colour to show how a form reports an
  // error.
  auto* danger = form->addSection();
  danger->setFooter("The passwords do not match.", Role::Danger);
  danger->addRow(new Switch("Sync with my server"));
  // Goes into the form itself and not into a section, unlike the rows above.
  form->addWidget(new EmptyState("externaldrive.badge.exclamationmark", "Vault unavailable",
                                 "Nimbrale could not open your vault on this device."));
  return form;
}

// Builds a new page on each call and gives it to the caller. The columns have equal stretch: at a
// width of 1500, the margins take 32 and the two gaps 48, which leaves 1420, or about 473 for each
// column as long as their minimum widths allow it.
QWidget* gallery() {
  auto* page = new QWidget;
  auto* layout = new QHBoxLayout(page);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(24);
  layout->addWidget(controlsColumn(), 1);
  layout->addWidget(displayColumn(), 1);
  layout->addWidget(formColumn(), 1);
  // A plain QWidget paints no background of its own; this fills the page with the palette's window
  // colour.
  page->setAutoFillBackground(true);
  return page;
}

}  // namespace

void addGalleryShots(std::vector<Shot>& shots) {
  // The function is passed, not called, so each picture gets a page of its own. The final true
  // asks for all themes, where a shot without it is drawn in spruce only.
  shots.push_back({"gallery", {1500, 1040}, gallery, true});
}

}  // namespace nimbrale_shots
