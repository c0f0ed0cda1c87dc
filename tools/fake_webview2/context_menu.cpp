// The default context menu the engine hands to ContextMenuRequested: its items by the
// engine's names, the target the user pressed on, and what the host made of them.

#include <utility>

#include "base/text.h"
#include "tools/fake_webview2/objects.h"

namespace fake_webview2 {

// The name serves several getters: it is returned as it stands, prefixed for the label, and
// compared to decide the kind.
ContextMenuItem::ContextMenuItem(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view, std::string name,
                                 INT32 id)
    : Journaled(std::move(context), std::move(view)), name_(std::move(name)), id_(id) {}

// Both accepted ids receive the same pointer with a reference added. For another id, offer() sets
// the out pointer to null and returns E_NOINTERFACE.
HRESULT ContextMenuItem::QueryInterface(REFIID iid, void** out) {
  const bool supported = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2ContextMenuItem);
  query("ContextMenuItem", iid, supported);
  return offer(this, supported, out);
}

HRESULT ContextMenuItem::get_Name(LPWSTR* value) {
  // enter() comes first, and its failure is returned before the out pointer is looked at, so a
  // refused call leaves the caller's variable unwritten.
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuItem.get_Name"}}); FAILED(refused)) {
    return refused;
  }
  return copy_out(brenvik::widen(name_), value);
}

HRESULT ContextMenuItem::get_Label(LPWSTR* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuItem.get_Label"}}); FAILED(refused)) {
    return refused;
  }
  // The ampersand marks the access key in Windows menu text: an item named "copy" is labelled
  // "&copy".
  return copy_out(brenvik::widen("&" + name_), value);
}

HRESULT ContextMenuItem::get_CommandId(INT32* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuItem.get_CommandId"}}); FAILED(refused)) {
    return refused;
  }
  if (value == nullptr) {
    return E_POINTER;
  }
  *value = id_;
  return S_OK;
}

HRESULT ContextMenuItem::get_ShortcutKeyDescription(LPWSTR* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuItem.get_ShortcutKeyDescription"}});
      FAILED(refused)) {
    return refused;
  }
  // Empty but not null: the caller receives an allocated string holding just the terminator and
  // has to free it.
  return copy_out(L"", value);
}

HRESULT ContextMenuItem::get_Icon(IStream**) { return unimplemented("ICoreWebView2ContextMenuItem.get_Icon"); }

HRESULT ContextMenuItem::get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuItem.get_Kind"}}); FAILED(refused)) {
    return refused;
  }
  if (value == nullptr) {
    return E_POINTER;
  }
  *value = name_ == "separator" ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
  return S_OK;
}

HRESULT ContextMenuItem::put_IsEnabled(BOOL value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuItem.put_IsEnabled"}, {"value", value != FALSE}});
      FAILED(refused)) {
    return refused;
  }
  // A BOOL may hold a nonzero value other than 1, so it is reduced to true or false here; a put of
  // 2 reads back as TRUE.
  enabled_ = value != FALSE;
  return S_OK;
}

HRESULT ContextMenuItem::get_IsEnabled(BOOL* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuItem.get_IsEnabled"}}); FAILED(refused)) {
    return refused;
  }
  return give_flag(enabled_, value);
}

HRESULT ContextMenuItem::put_IsChecked(BOOL) { return unimplemented("ICoreWebView2ContextMenuItem.put_IsChecked"); }

HRESULT ContextMenuItem::get_IsChecked(BOOL* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuItem.get_IsChecked"}}); FAILED(refused)) {
    return refused;
  }
  // A fixed answer with no state behind it, in line with put_IsChecked, which is unimplemented.
  return give_flag(false, value);
}

// Success comes with a null collection, so a caller has to test the pointer as well as the result.
HRESULT ContextMenuItem::get_Children(ICoreWebView2ContextMenuItemCollection** value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuItem.get_Children"}}); FAILED(refused)) {
    return refused;
  }
  if (value == nullptr) {
    return E_POINTER;
  }
  *value = nullptr;  // no submenus in the menus played here
  return S_OK;
}

HRESULT ContextMenuItem::add_CustomItemSelected(ICoreWebView2CustomItemSelectedEventHandler* handler,
                                                EventRegistrationToken* token) {
  // add and remove work on the same handler list, so the token given out here is the one
  // remove_CustomItemSelected looks for.
  return add_event("ICoreWebView2ContextMenuItem.add_CustomItemSelected", quiet_events_, handler, token);
}

HRESULT ContextMenuItem::remove_CustomItemSelected(EventRegistrationToken token) {
  return remove_event("ICoreWebView2ContextMenuItem.remove_CustomItemSelected", quiet_events_, token);
}

// Ids follow the order of names, separators included: copy, separator, paste become 50100, 50101
// and 50102. They stay with their items, so after the host inserts or removes one an id no longer
// tells the position.
ContextMenuItems::ContextMenuItems(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view,
                                   const std::vector<std::string>& names)
    : Journaled(std::move(context), std::move(view)) {
  INT32 id = 50100;
  for (const std::string& name : names) {
    // Uses the members context_ and view_, because the parameters of nearly the same names were
    // moved from in the initializer list.
    items_.push_back(make_object<ContextMenuItem>(context_, view_, name, id++));
  }
}

// Gives the names in the collection's present order, so the host's insertions and removals show in
// the result.
std::vector<std::string> ContextMenuItems::names() const {
  std::vector<std::string> names;
  for (const auto& item : items_) {
    // The fake's own items are read directly rather than through get_Name, which would pass
    // through enter() like a call from the host.
    if (const auto* own = dynamic_cast<ContextMenuItem*>(item.Get())) {
      names.push_back(own->name());
      continue;
    }
    // An item the host made itself is read as any caller would.
    LPWSTR name = nullptr;
    // An item that fails or gives a null name is left out, so the result can be shorter than the
    // collection. The string belongs to this caller, hence the CoTaskMemFree.
    if (SUCCEEDED(item->get_Name(&name)) && name != nullptr) {
      names.push_back(brenvik::narrow(name));
      CoTaskMemFree(name);
    }
  }
  return names;
}

HRESULT ContextMenuItems::QueryInterface(REFIID iid, void** out) {
  const bool supported = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2ContextMenuItemCollection);
  query("ContextMenuItemCollection", iid, supported);
  return offer(this, supported, out);
}

HRESULT ContextMenuItems::get_Count(UINT32* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuItemCollection.get_Count"}}); FAILED(refused)) {
    return refused;
  }
  if (value == nullptr) {
    return E_POINTER;
  }
  *value = static_cast<UINT32>(items_.size());
  return S_OK;
}

HRESULT ContextMenuItems::GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** value) {
  if (const HRESULT refused =
          enter({{"call", "ICoreWebView2ContextMenuItemCollection.GetValueAtIndex"}, {"index", index}});
      FAILED(refused)) {
    return refused;
  }
  // The index is tested before the out pointer: with three items, index 3 gives E_INVALIDARG even
  // when value is null.
  if (index >= items_.size()) {
    return E_INVALIDARG;
  }
  // Adds a reference for the caller, so the item outlives its removal from the collection for as
  // long as the caller holds it.
  return give<ICoreWebView2ContextMenuItem>(items_[index].Get(), value);
}

HRESULT ContextMenuItems::RemoveValueAtIndex(UINT32 index) {
  if (const HRESULT refused =
          enter({{"call", "ICoreWebView2ContextMenuItemCollection.RemoveValueAtIndex"}, {"index", index}});
      FAILED(refused)) {
    return refused;
  }
  if (index >= items_.size()) {
    return E_INVALIDARG;
  }
  // Drops the collection's reference and moves later items down by one: after removing index 1 of
  // three, the former index 2 is found at 1. A host removing several has to allow for that shift.
  items_.erase(items_.begin() + index);
  return S_OK;
}

HRESULT ContextMenuItems::InsertValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem* value) {
  if (const HRESULT refused =
          enter({{"call", "ICoreWebView2ContextMenuItemCollection.InsertValueAtIndex"}, {"index", index}});
      FAILED(refused)) {
    return refused;
  }
  // The position just past the end is allowed, unlike in the other two index methods: with three
  // items, 3 appends and 4 is refused.
  if (index > items_.size() || value == nullptr) {
    return E_INVALIDARG;
  }
  // hold() takes a reference of its own, so the host may release its pointer after the call.
  items_.insert(items_.begin() + index, hold(value));
  return S_OK;
}

// One address is kept for both the page and the frame, since the target is reported as lying in
// the main frame.
ContextMenuTarget::ContextMenuTarget(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view, bool editable,
                                     std::wstring page_uri)
    : Journaled(std::move(context), std::move(view)), editable_(editable), page_uri_(std::move(page_uri)) {}

HRESULT ContextMenuTarget::QueryInterface(REFIID iid, void** out) {
  const bool supported = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2ContextMenuTarget);
  query("ContextMenuTarget", iid, supported);
  return offer(this, supported, out);
}

HRESULT ContextMenuTarget::get_Kind(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuTarget.get_Kind"}}); FAILED(refused)) {
    return refused;
  }
  if (value == nullptr) {
    return E_POINTER;
  }
  *value = COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE;
  return S_OK;
}

HRESULT ContextMenuTarget::get_IsEditable(BOOL* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuTarget.get_IsEditable"}}); FAILED(refused)) {
    return refused;
  }
  return give_flag(editable_, value);
}

HRESULT ContextMenuTarget::get_IsRequestedForMainFrame(BOOL* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuTarget.get_IsRequestedForMainFrame"}});
      FAILED(refused)) {
    return refused;
  }
  return give_flag(true, value);
}

HRESULT ContextMenuTarget::get_PageUri(LPWSTR* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuTarget.get_PageUri"}}); FAILED(refused)) {
    return refused;
  }
  return copy_out(page_uri_, value);
}

HRESULT ContextMenuTarget::get_FrameUri(LPWSTR* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuTarget.get_FrameUri"}}); FAILED(refused)) {
    return refused;
  }
  // The main frame's address is the page's own, which agrees with get_IsRequestedForMainFrame.
  return copy_out(page_uri_, value);
}

HRESULT ContextMenuTarget::get_HasLinkUri(BOOL* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuTarget.get_HasLinkUri"}}); FAILED(refused)) {
    return refused;
  }
  // False tells the host that there is no link to ask about; get_LinkUri is unimplemented. The
  // link text, source and selection pairs below follow the same pattern.
  return give_flag(false, value);
}

HRESULT ContextMenuTarget::get_LinkUri(LPWSTR*) { return unimplemented("ICoreWebView2ContextMenuTarget.get_LinkUri"); }

HRESULT ContextMenuTarget::get_HasLinkText(BOOL* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuTarget.get_HasLinkText"}}); FAILED(refused)) {
    return refused;
  }
  return give_flag(false, value);
}

HRESULT ContextMenuTarget::get_LinkText(LPWSTR*) { return unimplemented("ICoreWebView2ContextMenuTarget.get_LinkText"); }

HRESULT ContextMenuTarget::get_HasSourceUri(BOOL* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuTarget.get_HasSourceUri"}}); FAILED(refused)) {
    return refused;
  }
  return give_flag(false, value);
}

HRESULT ContextMenuTarget::get_SourceUri(LPWSTR*) {
  return unimplemented("ICoreWebView2ContextMenuTarget.get_SourceUri");
}

HRESULT ContextMenuTarget::get_HasSelection(BOOL* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuTarget.get_HasSelection"}}); FAILED(refused)) {
    return refused;
  }
  // The target reports no selected text, even when it is editable.
  return give_flag(false, value);
}

HRESULT ContextMenuTarget::get_SelectionText(LPWSTR*) {
  return unimplemented("ICoreWebView2ContextMenuTarget.get_SelectionText");
}

// Takes over the references passed in, so the menu and target stay alive as long as these
// arguments do.
ContextMenuRequestedArgs::ContextMenuRequestedArgs(std::shared_ptr<Context> context, std::shared_ptr<ViewState> view,
                                                   ComPtr<ContextMenuItems> items, ComPtr<ContextMenuTarget> target)
    : Journaled(std::move(context), std::move(view)), items_(std::move(items)), target_(std::move(target)) {}

HRESULT ContextMenuRequestedArgs::QueryInterface(REFIID iid, void** out) {
  const bool supported =
      IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2ContextMenuRequestedEventArgs);
  query("ContextMenuRequestedEventArgs", iid, supported);
  return offer(this, supported, out);
}

HRESULT ContextMenuRequestedArgs::get_MenuItems(ICoreWebView2ContextMenuItemCollection** value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuRequestedEventArgs.get_MenuItems"}});
      FAILED(refused)) {
    return refused;
  }
  // Hands out the collection held here and not a copy, so the host's edits are made to the menu
  // itself and appear in its names().
  return give<ICoreWebView2ContextMenuItemCollection>(items_.Get(), value);
}

HRESULT ContextMenuRequestedArgs::get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuRequestedEventArgs.get_ContextMenuTarget"}});
      FAILED(refused)) {
    return refused;
  }
  return give<ICoreWebView2ContextMenuTarget>(target_.Get(), value);
}

HRESULT ContextMenuRequestedArgs::get_Location(POINT* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuRequestedEventArgs.get_Location"}});
      FAILED(refused)) {
    return refused;
  }
  if (value == nullptr) {
    return E_POINTER;
  }
  *value = {200, 150};
  return S_OK;
}

HRESULT ContextMenuRequestedArgs::put_SelectedCommandId(INT32 value) {
  if (const HRESULT refused =
          enter({{"call", "ICoreWebView2ContextMenuRequestedEventArgs.put_SelectedCommandId"}, {"value", value}});
      FAILED(refused)) {
    return refused;
  }
  // Stored as given, without checking that an item in the menu carries this id; the host may name
  // a command it has since removed.
  selected_ = value;
  return S_OK;
}

HRESULT ContextMenuRequestedArgs::get_SelectedCommandId(INT32* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuRequestedEventArgs.get_SelectedCommandId"}});
      FAILED(refused)) {
    return refused;
  }
  if (value == nullptr) {
    return E_POINTER;
  }
  *value = selected_;
  return S_OK;
}

HRESULT ContextMenuRequestedArgs::put_Handled(BOOL value) {
  if (const HRESULT refused =
          enter({{"call", "ICoreWebView2ContextMenuRequestedEventArgs.put_Handled"}, {"value", value != FALSE}});
      FAILED(refused)) {
    return refused;
  }
  // Kept as the host's last word: a later call with FALSE takes an earlier TRUE back.
  handled_ = value != FALSE;
  return S_OK;
}

HRESULT ContextMenuRequestedArgs::get_Handled(BOOL* value) {
  if (const HRESULT refused = enter({{"call", "ICoreWebView2ContextMenuRequestedEventArgs.get_Handled"}});
      FAILED(refused)) {
    return refused;
  }
  return give_flag(handled_, value);
}

HRESULT ContextMenuRequestedArgs::GetDeferral(ICoreWebView2Deferral**) {
  return unimplemented("ICoreWebView2ContextMenuRequestedEventArgs.GetDeferral");
}

}  // namespace fake_webview2
