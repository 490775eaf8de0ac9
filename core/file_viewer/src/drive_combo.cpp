/*
 * Refills a drive combo and, when its selection names another drive than the target, blinks it by
 * hiding and showing it from a 100 ms timer. m_nBlinkStep above 0 marks a blink in progress, and
 * Refresh starts no second one until blinkStep sets it back to 0.
 */
#include "file_viewer/drive_combo.h"

#include "devices/drive_scan.h"
#include "stage/pn_item.h"

namespace {

constexpr int kBlinkIntervalMs = 100;
constexpr int kBlinkCount = 3;

}  // namespace

CDriveComboRefresher::CDriveComboRefresher(CPnItem* panel) : m_pPanel(panel) {
  m_BlinkTimer.setInterval(kBlinkIntervalMs);
  m_BlinkTimer.setTimerType(Qt::PreciseTimer);
  connect(&m_BlinkTimer, &QTimer::timeout, this, &CDriveComboRefresher::blinkStep);
}

void CDriveComboRefresher::Refresh(CPnItemComboBox* combo, char targetLetter, bool rescan, bool mayBlink) {
  if (!combo) return;
  m_pCombo = combo;
  combo->DeleteStringAll();
  CDriveDeviceList drives(targetLetter, rescan);
  for (int i = 0; i < drives.m_names.size(); ++i) combo->AddString(drives.m_names[i], QString::number(i + 1));
  if (drives.m_nCurrentIndex >= 0) combo->SelectString(drives.m_nCurrentIndex);
  const QString selected = combo->GetSelectedString();
  // The drive letter is read as the second character of the selected entry's text; a shorter text
  // gives 0.
  const char shown = selected.size() >= 2 ? selected.at(1).toLatin1() : 0;
  // Hidden here, then shown and hidden again at each timer step, so the combo is hidden three
  // times before the final step leaves it shown.
  if (mayBlink && shown != targetLetter && m_nBlinkStep == 0) {
    combo->SetVisible(false);
    m_pPanel->UpdateItem(true);
    m_nBlinkStep = 1;
    m_BlinkTimer.start();
  }
}

void CDriveComboRefresher::blinkStep() {
  // Each of the three steps ends one blink: shown again, then hidden for the next one.
  const bool last = ++m_nBlinkStep > kBlinkCount;
  // m_pCombo is the combo refreshed last; without one the steps still run until the timer stops.
  if (m_pCombo) {
    m_pCombo->SetVisible(true);
    m_pPanel->UpdateItem(true);
    if (!last) {
      m_pCombo->SetVisible(false);
      m_pPanel->UpdateItem(true);
    }
  }
  if (last) {
    m_BlinkTimer.stop();
    m_nBlinkStep = 0;
  }
}
