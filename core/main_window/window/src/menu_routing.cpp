/*
 * Routes menu command ids to the video page, the photo page, the contents, the converted list or
 * the main window through one static table, and uses the same table's rules to set the enabled and
 * checked states of menu entries. Each route names an owner whose page pointer must be non-null
 * before its command or rule runs; Window and Anyone need none. RouteMenuCommand looks up an id
 * and runs its command. ApplyMenuUpdateRules walks the menu tree and leaves an entry alone where a
 * rule gives no answer.
 */
#include "main_window/menu_routing.h"

#include "stage_glue/stage_custom.h"

#include <functional>
#include <optional>

namespace lp {

namespace {

// Selects which RoutedPages pointer ownerPresent requires before a route's lambda is called.
enum class Owner { Video, Photo, Contents, ConvertedList, Window, Anyone };

// An unset field leaves the entry's current state as it is.
struct UpdateState {
  std::optional<bool> enabled;
  std::optional<bool> checked;
};

using Command = std::function<void(const RoutedPages&, MainWindowCommands&)>;
using Update = std::function<UpdateState(const RoutedPages&, const MainWindowCommands&)>;

// A route may carry only a command, only an update rule, or both; the table holds each kind.
struct Route {
  int id;
  Owner owner;
  Command command;  // empty: no command entry
  Update update;    // empty: no update entry
};

// enable sets only the enabled state and check only the checked one, so a rule never touches the
// other.
UpdateState enable(bool on) { return {on, {}}; }
UpdateState check(bool on) { return {{}, on}; }

// Shortcuts for the pages' members.
#define VIDEO(body) [](const RoutedPages& p, MainWindowCommands&) { p.video->body; }
// These lambdas dereference p.video or p.photo without a check; they are reached only after
// ownerPresent has seen that pointer for an Owner::Video or Owner::Photo route.
#define PHOTO(body) [](const RoutedPages& p, MainWindowCommands&) { p.photo->body; }
// The _ON and _CHECK forms bind the page to v or f so the expression in the table can name it
// briefly.
#define VIDEO_ON(expr) [](const RoutedPages& p, const MainWindowCommands&) { VideoPage* v = p.video; return enable(expr); }
#define PHOTO_ON(expr) [](const RoutedPages& p, const MainWindowCommands&) { PhotoPage* f = p.photo; return enable(expr); }
#define VIDEO_CHECK(expr) [](const RoutedPages& p, const MainWindowCommands&) { VideoPage* v = p.video; return check(expr); }
#define PHOTO_CHECK(expr) [](const RoutedPages& p, const MainWindowCommands&) { PhotoPage* f = p.photo; return check(expr); }
// ENABLED turns the entry on whatever the page holds, but under Owner::Video or Owner::Photo it
// runs only when that page exists.
#define ENABLED [](const RoutedPages&, const MainWindowCommands&) { return enable(true); }

const std::vector<Route>& routes() {
  // Built once on the first call and shared by every lookup afterwards.
  static const std::vector<Route> table = {
      {40001, Owner::Video, {}, VIDEO_ON(v->CanRenameSelectedSource())},
      {40002, Owner::Video,
       VIDEO(BeginRenameSource(p.video->GetSelectedSourceName(), p.video->GetSelectedSourceIndex())),
       VIDEO_ON(v->CanRenameSelectedSource())},
      {40008, Owner::Photo, PHOTO(ChooseSourceFiles()), ENABLED},
      {40009, Owner::Photo, PHOTO(ShowSettings()), ENABLED},
      {40010, Owner::Window, [](const RoutedPages&, MainWindowCommands& w) { w.Exit(); },
       [](const RoutedPages& p, const MainWindowCommands&) {
         // Owner::Window always passes, so this rule checks the photo page itself; without one,
         // the empty state leaves the entry unchanged.
         return p.photo ? enable(true) : UpdateState{};
       }},
      {40012, Owner::Photo, PHOTO(SelectAllSources(true)), PHOTO_ON(f->HasSources())},
      {40013, Owner::Photo, PHOTO(AddClipboardPicture()),
       [](const RoutedPages& p, const MainWindowCommands& w) {
         // This rule can only disable: with a photo page and no picture on the clipboard the entry
         // turns off; otherwise it keeps whatever state it had and is not forced on.
         return p.photo && !w.ClipboardHasPicture() ? enable(false) : UpdateState{};
       }},
      {40014, Owner::Photo, PHOTO(ConvertSelectedStills()),
       PHOTO_ON(f->HasSelectedSources() && f->IsSendButtonEnabled())},
      {40015, Owner::Photo, PHOTO(PreviewSelectedSources()),
       PHOTO_ON(f->IsSingleSourceSelected() && f->CanOpenSelectedSource())},
      {40016, Owner::Photo, PHOTO(RotateSelected90()), PHOTO_ON(f->HasSelectedSources())},
      {40017, Owner::Photo, PHOTO(RotateSelected270()), PHOTO_ON(f->HasSelectedSources())},
      {40018, Owner::Photo, PHOTO(RemoveSelectedSources()), PHOTO_ON(f->HasSelectedSources())},
      {40019, Owner::Photo, PHOTO(ShowFileProperties(p.photo->GetSelectedSourceName())),
       PHOTO_ON(f->IsSingleSourceSelected())},
      {40020, Owner::Photo, PHOTO(SelectAllTargets()), PHOTO_ON(f->HasTargets())},
      {40021, Owner::Photo, PHOTO(PreviewSelectedTargets()),
       PHOTO_ON(f->IsSingleTargetSelected() && f->HasValidSelectedTarget())},
      {40022, Owner::Photo, PHOTO(DeleteSelectedTargets()), PHOTO_ON(f->HasSelectedTargets())},
      {40023, Owner::Photo, PHOTO(ShowFileProperties(p.photo->GetSelectedTargetName())),
       PHOTO_ON(f->IsSingleTargetSelected() && f->HasValidSelectedTarget())},
      {40024, Owner::Photo, PHOTO(ShowHelp()), {}},
      {40025, Owner::Window, [](const RoutedPages&, MainWindowCommands& w) { w.ShowAbout(); }, {}},
      {40026, Owner::Video, VIDEO(ShowFeedManager(true)), VIDEO_ON(!v->IsFeedManagerVisible())},
      {40027, Owner::Video, VIDEO(ShowSettings()), ENABLED},
      {40029, Owner::Window, [](const RoutedPages&, MainWindowCommands& w) { w.Exit(); },
       [](const RoutedPages& p, const MainWindowCommands&) {
         // Same pattern as the other exit route, keyed on the video page instead.
         return p.video ? enable(true) : UpdateState{};
       }},
      {40030, Owner::Window, [](const RoutedPages&, MainWindowCommands& w) { w.OpenProfilePage(); }, {}},
      {40031, Owner::Video, VIDEO(ChooseSourceFiles()), ENABLED},
      {40032, Owner::Video, VIDEO(StartExportData()),
       VIDEO_ON(v->HasSelectedSources() && v->IsSendButtonEnabled())},
      {40033, Owner::Video, VIDEO(PreviewSelectedSources()),
       VIDEO_ON(v->IsSingleSourceSelected() && v->CanOpenSelectedSource())},
      {40034, Owner::Video, VIDEO(StartSaveToFolder()), VIDEO_ON(v->HasSelectedSources())},
      {40035, Owner::Video, VIDEO(RemoveSelectedSources()), VIDEO_ON(v->HasSelectedSources())},
      {40036, Owner::Video, VIDEO(ShowFileProperties(p.video->GetSelectedSourceName())),
       VIDEO_ON(v->IsSingleSourceSelected())},
      {40037, Owner::Video, VIDEO(SelectAllTargets()), VIDEO_ON(v->HasTargets())},
      {40038, Owner::Video, VIDEO(PreviewSelectedTargets()),
       VIDEO_ON(v->IsSingleTargetSelected() && v->CanOpenSelectedTarget())},
      {40039, Owner::Video, VIDEO(DeleteSelectedTargets()), VIDEO_ON(v->HasSelectedTargets())},
      {40040, Owner::Video, VIDEO(AddConvertedVideos()), ENABLED},
      {40041, Owner::Video, VIDEO(ShowHelp()), {}},
      {40042, Owner::Window, [](const RoutedPages&, MainWindowCommands& w) { w.ShowAbout(); }, {}},
      {40043, Owner::Video, VIDEO(ShowFileProperties(p.video->GetSelectedTargetName())),
       VIDEO_ON(v->IsSingleTargetSelected())},
      {40046, Owner::Photo, {}, PHOTO_ON(f->HasSelectedSources())},
      {40047, Owner::Photo, {}, PHOTO_ON(f->HasSelectedSources())},
      {40048, Owner::Photo, {}, PHOTO_ON(f->HasSelectedSources())},
      {40049, Owner::Photo, {}, PHOTO_ON(f->IsSingleSourceSelected())},
      {40050, Owner::Photo, {}, PHOTO_ON(f->IsSingleTargetSelected() && f->HasValidSelectedTarget())},
      {40051, Owner::Photo, {}, PHOTO_ON(f->HasSelectedTargets())},
      {40052, Owner::Photo, {}, PHOTO_ON(f->IsSingleTargetSelected() && f->HasValidSelectedTarget())},
      {40056, Owner::Video, {}, VIDEO_ON(v->HasSelectedSources())},
      {40057, Owner::Video, {}, VIDEO_ON(v->IsSingleSourceSelected())},
      {40058, Owner::Video, {}, VIDEO_ON(v->IsSingleTargetSelected() && v->HasValidSelectedTarget())},
      {40059, Owner::Video, {}, VIDEO_ON(v->HasSelectedTargets())},
      {40060, Owner::Video, {}, VIDEO_ON(v->IsSingleTargetSelected() && v->HasValidSelectedTarget())},
      {40061, Owner::ConvertedList, {},
       [](const RoutedPages& p, const MainWindowCommands&) {
         // convertedList is non-null here because Owner::ConvertedList is checked before the rule
         // runs.
         return enable(p.convertedList->IsSingleFileSelected());
       }},
      {40062, Owner::Anyone, {}, ENABLED},
      {40063, Owner::Anyone, {}, ENABLED},
      {40064, Owner::ConvertedList, {},
       [](const RoutedPages& p, const MainWindowCommands&) {
         return enable(p.convertedList->IsSingleFileSelected());
       }},
      {40065, Owner::Photo, {}, PHOTO_ON(f->IsSingleSourceSelected() && f->CanOpenSelectedSource())},
      {40066, Owner::Video, {}, VIDEO_ON(v->HasSelectedSources())},
      {40067, Owner::Video, {}, VIDEO_ON(v->CanPreviewSelectedSource())},
      {40070, Owner::Contents,
       [](const RoutedPages& p, MainWindowCommands&) { p.contents->ShowMoviePage(); }, {}},
      {40073, Owner::Contents,
       [](const RoutedPages& p, MainWindowCommands&) { p.contents->ShowStillPage(); }, {}},
      {40077, Owner::Photo, {}, PHOTO_ON(f->HasSources())},
      {40078, Owner::Photo, {}, PHOTO_ON(f->HasSources())},
      {40079, Owner::Photo, PHOTO(SelectAllSources(false)), PHOTO_ON(f->HasSources())},
      {40081, Owner::Video, VIDEO(SelectAllSources(false)), VIDEO_ON(v->HasSources())},
      {40084, Owner::Video, {}, VIDEO_ON(v->HasSources())},
      {40085, Owner::Video, {}, VIDEO_ON(v->HasSources())},
      // The wizard needs no page to be enabled; it runs only with one.
      {40087, Owner::Video, VIDEO(ShowSetupWizard()),
       [](const RoutedPages&, const MainWindowCommands&) { return enable(true); }},
      {40088, Owner::Window, [](const RoutedPages&, MainWindowCommands& w) { w.OpenProfilePage(); }, {}},
      {40089, Owner::Video, VIDEO(SelectAllSources(true)), VIDEO_ON(v->HasSources())},
      {40090, Owner::Video, VIDEO(SetReportMode(true)), VIDEO_CHECK(!v->IsLargeIconMode(true))},
      {40091, Owner::Video, VIDEO(SetLargeIconMode(true)), VIDEO_CHECK(v->IsLargeIconMode(true))},
      {40092, Owner::Video, VIDEO(SetReportMode(false)), VIDEO_CHECK(!v->IsLargeIconMode(false))},
      {40093, Owner::Video, VIDEO(SetLargeIconMode(false)), VIDEO_CHECK(v->IsLargeIconMode(false))},
      {40094, Owner::Photo, PHOTO(SetReportMode(true)), PHOTO_CHECK(!f->IsLargeIconMode(true))},
      {40095, Owner::Photo, PHOTO(SetLargeIconMode(true)), PHOTO_CHECK(f->IsLargeIconMode(true))},
      {40096, Owner::Photo, PHOTO(SetReportMode(false)), PHOTO_CHECK(!f->IsLargeIconMode(false))},
      {40097, Owner::Photo, PHOTO(SetLargeIconMode(false)), PHOTO_CHECK(f->IsLargeIconMode(false))},
  };
  return table;
}

#undef VIDEO
#undef PHOTO
#undef VIDEO_ON
#undef PHOTO_ON
#undef VIDEO_CHECK
#undef PHOTO_CHECK
#undef ENABLED

// A linear search where the first route with the id wins; returns nullptr when no route has it.
const Route* routeOf(int id) {
  for (const Route& r : routes()) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

bool ownerPresent(Owner owner, const RoutedPages& pages) {
  switch (owner) {
    case Owner::Video:
      return pages.video != nullptr;
    case Owner::Photo:
      return pages.photo != nullptr;
    case Owner::Contents:
      return pages.contents != nullptr;
    case Owner::ConvertedList:
      return pages.convertedList != nullptr;
    case Owner::Window:
    case Owner::Anyone:
      return true;
  }
  // Reached only for a value outside the listed enumerators.
  return false;
}

void applyTo(MenuEntry& entry, const RoutedPages& pages, const MainWindowCommands& window) {
  // A popup or any entry with children is only a container: its children are handled in turn down
  // the whole tree, and the container's own id is never looked up.
  if (entry.popup || !entry.children.empty()) {
    for (MenuEntry& child : entry.children) applyTo(child, pages, window);
    return;
  }
  // Separators and entries with id 0 keep their state.
  if (entry.separator || entry.id == 0) return;
  const Route* route = routeOf(entry.id);
  if (!route) {
    entry.enabled = false;  // nobody handles it
    return;
  }
  if (!route->update) {
    // Without a rule the entry is enabled exactly when a command exists: 40024, with a command and
    // no rule, is always enabled.
    entry.enabled = static_cast<bool>(route->command);
    return;
  }
  // An absent owner leaves the entry as it was rather than disabling it: with no video page, 40035
  // keeps its last state.
  if (!ownerPresent(route->owner, pages)) return;
  const UpdateState state = route->update(pages, window);
  if (state.enabled) entry.enabled = *state.enabled;
  if (state.checked) entry.checked = *state.checked;
}

}  // namespace

bool RouteMenuCommand(int id, const RoutedPages& pages, MainWindowCommands& window) {
  const Route* route = routeOf(id);
  // Unknown ids and update-only ids such as 40001 return false.
  if (!route || !route->command) return false;
  // True is returned even when the owner is absent and nothing ran, so the id still counts as
  // routed.
  if (ownerPresent(route->owner, pages)) route->command(pages, window);
  return true;
}

void ApplyMenuUpdateRules(std::vector<MenuEntry>& entries, const RoutedPages& pages,
                          const MainWindowCommands& window) {
  // Only the top-level list is walked here; applyTo recurses into the children.
  for (MenuEntry& entry : entries) applyTo(entry, pages, window);
}

}  // namespace lp
