// The photo page's item class in the program's item factory.
#include "photo/page/still_panel.h"

#include "stage_glue/stage_custom.h"

void CPnItemFileViewerPanel::Register() {
  CPnClassFactoryCustom::RegisterItemClass(QStringLiteral("CPnItemFileViewerPanel"),
                                           [] { return new CPnItemFileViewerPanel; });
}
