// The engine's file helpers come before the system headers, whose macros would rename some of them.
#include "platform/fs.h"
#include "ui/win32/text_view.h"

#include <new>

#include "ui/html_text.h"

namespace {

// The class of the view windows. Double clicks, a device context of its own and the pixels below saved
// while a menu or tooltip covers it (CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS).
const char kViewClass[] = "QuvHtmlClassName";
constexpr UINT kViewClassStyle = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
static_assert(kViewClassStyle == 0x828, "the view window class's styles");

// How long the browser is given to make its document.
constexpr DWORD kDocumentWait = 10000;

// The interfaces the site answers to and asks the browser for. Written here rather than taken from the
// system's GUID library, whose objects would bring hundreds of other identifiers into the module.
const GUID kIUnknown = {0x00000000, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kIOleObject = {0x00000112, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kIOleInPlaceObject = {0x00000113, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kIOleInPlaceFrame = {0x00000116, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kIOleClientSite = {0x00000118, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kIOleInPlaceSite = {0x00000119, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kIDispatch = {0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kIPersistStreamInit = {0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
const GUID kIWebBrowser2 = {0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};

// The class of the browser's HTML documents, its engine.
const GUID kHtmlDocumentClass = {0x25336920, 0x03F9, 0x11CF, {0x8F, 0xD0, 0x00, 0xAA, 0x00, 0x68, 0x6F, 0x13}};

bool SameGuid(REFIID a, const GUID& b) { return MemCompare(&a, &b, sizeof(GUID)) == 0; }

// "about:blank" as the string type of OLE automation (its byte length before the characters), made here so
// that the module needs no automation allocator for one constant. The browser only reads it.
const struct {
  DWORD bytes;
  wchar_t text[12];
} kAboutBlank = {22, L"about:blank"};

// Pages are UTF-8 everywhere but on the Windows 95 family before Windows 98 (build 1998), whose browser
// does not read it.
bool BrowserReadsUtf8() {
  OSVERSIONINFOA version;
  version.dwOSVersionInfoSize = sizeof(version);
  return !(GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS &&
           LOWORD(version.dwBuildNumber) < 1998);
}

// A browser without its HTML engine (a system whose engine was removed or switched off) takes the
// navigation but never has a document: it is not made at all, rather than waited for in vain.
bool HasHtmlEngine() {
  IUnknown* factory = nullptr;
  if (FAILED(CoGetClassObject(kHtmlDocumentClass, CLSCTX_INPROC_SERVER, nullptr, kIUnknown,
                              reinterpret_cast<void**>(&factory))))
    return false;
  factory->Release();
  return true;
}

// The fallback: the text without its markup in the control itself. A plain text goes through the page body
// first, so that it reads as the browser would show it (paragraphs as line breaks).
void ShowPlainText(HWND control, const char* text) {
  char* copy = static_cast<char*>(MemAlloc(HtmlPageRoom(text)));
  if (copy == nullptr) return;
  StrCopy(copy, text);
  if (!LooksLikeHtml(copy)) PlainToHtml(copy);
  char* plain = HtmlToPlain(copy);
  if (plain != nullptr) SetWindowTextA(control, plain);
  MemFree(plain);
  MemFree(copy);
}

}  // namespace

// ---- HtmlSite -------------------------------------------------------------------------------------------------

HtmlSite* HtmlSite::Create(HWND window) { return new (std::nothrow) HtmlSite(window); }

void* HtmlSite::BrowserInterface(REFIID id) {
  void* object = nullptr;
  if (browserObject_ == nullptr || FAILED(browserObject_->QueryInterface(id, &object))) return nullptr;
  return object;
}

bool HtmlSite::CreateBrowser(const wchar_t* className) {
  CLSID id;
  if (FAILED(CLSIDFromString(const_cast<LPOLESTR>(className), &id)) ||
      FAILED(CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, kIUnknown,
                              reinterpret_cast<void**>(&browserObject_)))) {
    browserObject_ = nullptr;
    return false;
  }
  if (IOleObject* object = static_cast<IOleObject*>(BrowserInterface(kIOleObject))) {
    object->SetClientSite(this);
    object->Release();
  }
  if (IPersistStreamInit* persist = static_cast<IPersistStreamInit*>(BrowserInterface(kIPersistStreamInit))) {
    persist->InitNew();
    persist->Release();
  }
  return true;
}

void HtmlSite::DestroyBrowser() {
  if (IOleObject* object = static_cast<IOleObject*>(BrowserInterface(kIOleObject))) {
    object->Close(OLECLOSE_NOSAVE);
    object->SetClientSite(nullptr);
    object->Release();
  }
  if (IOleInPlaceObject* place = static_cast<IOleInPlaceObject*>(BrowserInterface(kIOleInPlaceObject))) {
    place->UIDeactivate();
    place->InPlaceDeactivate();
    place->Release();
  }
  if (browserObject_ != nullptr) browserObject_->Release();
  browserObject_ = nullptr;
}

void HtmlSite::SetObjectRect(LONG left, LONG top, LONG right, LONG bottom) {
  rect_ = {left, top, right, bottom};
  if (IOleInPlaceObject* place = static_cast<IOleInPlaceObject*>(BrowserInterface(kIOleInPlaceObject))) {
    place->SetObjectRects(&rect_, &rect_);
    place->Release();
  }
}

void HtmlSite::DoVerb(LONG verb) {
  if (IOleObject* object = static_cast<IOleObject*>(BrowserInterface(kIOleObject))) {
    object->DoVerb(verb, nullptr, this, 0, window_, verb == OLEIVERB_HIDE ? nullptr : &rect_);
    object->Release();
  }
}

void HtmlSite::ActivateBrowser(bool show) {
  if (show) {
    DoVerb(OLEIVERB_INPLACEACTIVATE);
    DoVerb(OLEIVERB_SHOW);
  } else {
    DoVerb(OLEIVERB_HIDE);
  }
}

void HtmlSite::UiActivateBrowser(bool activate) {
  if (activate) DoVerb(OLEIVERB_UIACTIVATE);
}

IUnknown* HtmlSite::Browser() {
  if (browserObject_ != nullptr) browserObject_->AddRef();
  return browserObject_;
}

HRESULT HtmlSite::QueryInterface(REFIID id, void** object) {
  if (object == nullptr) return E_POINTER;
  if (SameGuid(id, kIUnknown) || SameGuid(id, kIOleClientSite))
    *object = static_cast<IOleClientSite*>(this);
  else if (SameGuid(id, kIOleInPlaceSite))
    *object = static_cast<IOleInPlaceSite*>(this);
  else if (SameGuid(id, kIOleInPlaceFrame))
    *object = static_cast<IOleInPlaceFrame*>(this);
  else if (SameGuid(id, kIDispatch))
    *object = static_cast<IDispatch*>(this);
  else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG HtmlSite::AddRef() { return static_cast<ULONG>(++count_); }

ULONG HtmlSite::Release() {
  LONG count = --count_;
  if (count == 0) {
    if (browserObject_ != nullptr) browserObject_->Release();
    delete this;
  }
  return static_cast<ULONG>(count);
}

HRESULT HtmlSite::SaveObject() { return E_NOTIMPL; }
HRESULT HtmlSite::GetMoniker(DWORD, DWORD, IMoniker**) { return E_NOTIMPL; }
HRESULT HtmlSite::GetContainer(IOleContainer** container) {
  if (container != nullptr) *container = nullptr;
  return E_NOINTERFACE;
}
HRESULT HtmlSite::ShowObject() { return S_OK; }
HRESULT HtmlSite::OnShowWindow(BOOL) { return S_OK; }
HRESULT HtmlSite::RequestNewObjectLayout() { return E_NOTIMPL; }

HRESULT HtmlSite::GetWindow(HWND* window) {
  if (window == nullptr) return E_POINTER;
  if (!IsWindow(window_)) return S_FALSE;
  *window = window_;
  return S_OK;
}
HRESULT HtmlSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

HRESULT HtmlSite::CanInPlaceActivate() { return S_OK; }
HRESULT HtmlSite::OnInPlaceActivate() { return S_OK; }
HRESULT HtmlSite::OnUIActivate() { return S_OK; }
HRESULT HtmlSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                   LPRECT clip, LPOLEINPLACEFRAMEINFO frameInfo) {
  *frame = static_cast<IOleInPlaceFrame*>(this);
  AddRef();
  *document = nullptr;
  GetClientRect(window_, position);
  *clip = *position;
  frameInfo->cb = sizeof(OLEINPLACEFRAMEINFO);
  frameInfo->fMDIApp = FALSE;
  frameInfo->hwndFrame = window_;
  frameInfo->haccel = nullptr;
  frameInfo->cAccelEntries = 0;
  return S_OK;
}
HRESULT HtmlSite::Scroll(SIZE) { return E_NOTIMPL; }
HRESULT HtmlSite::OnUIDeactivate(BOOL) { return E_NOTIMPL; }
HRESULT HtmlSite::OnInPlaceDeactivate() { return S_OK; }
HRESULT HtmlSite::DiscardUndoState() { return E_NOTIMPL; }
HRESULT HtmlSite::DeactivateAndUndo() { return E_NOTIMPL; }
HRESULT HtmlSite::OnPosRectChange(LPCRECT) { return S_OK; }

HRESULT HtmlSite::GetBorder(LPRECT) { return E_NOTIMPL; }
HRESULT HtmlSite::RequestBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
HRESULT HtmlSite::SetBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
HRESULT HtmlSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) { return E_NOTIMPL; }
HRESULT HtmlSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }
HRESULT HtmlSite::SetMenu(HMENU, HOLEMENU, HWND) { return E_NOTIMPL; }
HRESULT HtmlSite::RemoveMenus(HMENU) { return E_NOTIMPL; }
HRESULT HtmlSite::SetStatusText(LPCOLESTR) { return S_OK; }
HRESULT HtmlSite::EnableModeless(BOOL) { return E_NOTIMPL; }
HRESULT HtmlSite::TranslateAccelerator(LPMSG, WORD) { return S_OK; }

HRESULT HtmlSite::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
HRESULT HtmlSite::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT HtmlSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
  if (count > 0 && ids != nullptr) ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}
HRESULT HtmlSite::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return DISP_E_MEMBERNOTFOUND;
}

// ---- TextView -------------------------------------------------------------------------------------------------

TextView::~TextView() {
  Destroy();
  if (oleStarted_) OleUninitialize();
}

void TextView::Show(HINSTANCE instance, HWND control, const char* text) {
  // The browser lives in this thread's apartment. Only a successful initialisation is undone later.
  if (!oleStarted_) oleStarted_ = SUCCEEDED(OleInitialize(nullptr));
  loaded_ = false;
  ShowWindow(control, SW_HIDE);

  // Registered again for every view: a failure because the class exists already is of no matter.
  WNDCLASSA viewClass;
  MemFill(&viewClass, 0, sizeof(viewClass));
  viewClass.style = kViewClassStyle;
  viewClass.lpfnWndProc = Procedure;
  viewClass.hInstance = instance;
  viewClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  viewClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  viewClass.lpszClassName = kViewClass;
  RegisterClassA(&viewClass);
  text_ = text;

  HWND parent = GetParent(control);
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  Destroy();
  // The window's creation makes the browser and loads the page (OnCreate).
  window_ = CreateWindowExA(0, kViewClass, nullptr, WS_CHILD, r.left + 1, r.top, r.right - r.left - 2, r.bottom - r.top,
                            parent, nullptr, instance, this);
  if (loaded_) {
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
    return;
  }
  Destroy();
  ShowWindow(control, SW_SHOW);
  ShowPlainText(control, text);
}

void TextView::Destroy() {
  if (window_ != nullptr) DestroyWindow(window_);  // WM_DESTROY lets the browser go and forgets the window
  window_ = nullptr;
}

LRESULT CALLBACK TextView::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE)
    SetWindowLongPtrA(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
  TextView* view = reinterpret_cast<TextView*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (view != nullptr) {
    switch (message) {
      case WM_CREATE:
        view->OnCreate(window);
        break;
      case WM_DESTROY:
        view->OnDestroy();
        break;
      case WM_SIZE:
        if (view->site_ != nullptr) view->site_->SetObjectRect(0, 0, LOWORD(lParam), HIWORD(lParam));
        break;
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void TextView::OnCreate(HWND window) {
  // NT systems before version 5 get the plain text.
  uint32_t nt = NtMajorVersion();
  if ((nt >= 1 && nt <= 4) || !HasHtmlEngine()) return;
  window_ = window;
  site_ = HtmlSite::Create(window);
  if (site_ == nullptr || !site_->CreateBrowser(L"Shell.Explorer")) return;
  site_->ActivateBrowser(true);
  site_->UiActivateBrowser(true);
  IUnknown* object = site_->Browser();
  if (SUCCEEDED(object->QueryInterface(kIWebBrowser2, reinterpret_cast<void**>(&browser_))))
    browser_->put_Offline(VARIANT_TRUE);  // the page is all there is to show: nothing is fetched
  else
    browser_ = nullptr;
  object->Release();
  LoadHtml();
}

void TextView::OnDestroy() {
  if (browser_ != nullptr) browser_->Release();
  browser_ = nullptr;
  if (site_ != nullptr) {
    site_->DestroyBrowser();
    site_->Release();
  }
  site_ = nullptr;
  window_ = nullptr;
}

void TextView::LoadHtml() {
  if (browser_ == nullptr) return;
  // An empty document first: the page is loaded into it. A browser without an HTML engine fails here.
  VARIANT none;
  MemFill(&none, 0, sizeof(none));  // VT_EMPTY: no flags, target, post data or headers
  if (FAILED(browser_->Navigate(const_cast<BSTR>(kAboutBlank.text), &none, &none, &none, &none))) return;

  const size_t room = HtmlPageRoom(text_);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, room);
  if (memory == nullptr) return;
  char* block = static_cast<char*>(GlobalLock(memory));
  size_t length = block != nullptr ? BuildHtmlPage(text_, BrowserReadsUtf8(), block, room) : 0;
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  if (length == 0 || FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    GlobalFree(memory);
    return;
  }
  // The stream ends with the page, not with the block.
  ULARGE_INTEGER size;
  size.QuadPart = length;
  stream->SetSize(size);
  loaded_ = LoadDocument(browser_, stream);
  stream->Release();  // frees the block
}

bool LoadDocument(IWebBrowser2* browser, IStream* stream) {
  const DWORD start = GetTickCount();
  IDispatch* document = nullptr;
  while (FAILED(browser->get_Document(&document)) || document == nullptr) {
    document = nullptr;
    const DWORD waited = GetTickCount() - start;
    if (waited >= kDocumentWait) return false;
    // Asleep until a message comes or the time is up; then whatever came is dispatched, the browser's own
    // messages among them.
    MsgWaitForMultipleObjectsEx(0, nullptr, kDocumentWait - waited, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  bool loaded = false;
  IPersistStreamInit* persist = nullptr;
  if (SUCCEEDED(document->QueryInterface(kIPersistStreamInit, reinterpret_cast<void**>(&persist)))) {
    loaded = SUCCEEDED(persist->InitNew()) && SUCCEEDED(persist->Load(stream));
    persist->Release();
  }
  document->Release();
  return loaded;
}
