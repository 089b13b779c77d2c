// A text (the start window's information text, the licence) shown as a web page: a window of its own class
// laid over a dialog's text control hosts the system's web-browser control through a small COM site, and
// the text, wrapped into a page (ui/html_text.h), is streamed into it. Where the browser cannot be had (an
// NT system older than version 5, no browser or no HTML engine, no document within 10 seconds) the text
// goes into the text control itself as plain text.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <exdisp.h>

// The browser's site: the client site, in-place site and frame, and an empty automation interface that
// the browser asks its host for. Reference-counted; it deletes itself at the last Release. Its interface
// pointers come in the order IOleClientSite, IOleInPlaceSite, IOleInPlaceFrame, IDispatch.
class HtmlSite final : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame, public IDispatch {
 public:
  // A new site for `window` with a count of 1; null when no memory could be had.
  static HtmlSite* Create(HWND window);

  // Creates the object of the class named `className` ("Shell.Explorer") in this process or a local server
  // and makes this its client site; false when there is no such class or it could not be made.
  bool CreateBrowser(const wchar_t* className);
  // Closes the browser without saving, takes the site from it, deactivates it and lets it go.
  void DestroyBrowser();
  // The browser's position (and clip) rectangle in the window.
  void SetObjectRect(LONG left, LONG top, LONG right, LONG bottom);
  // Activates the browser in place and shows it, or hides it.
  void ActivateBrowser(bool show);
  void UiActivateBrowser(bool activate);
  // The browser object with one added reference, or null.
  IUnknown* Browser();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override;
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override;
  HRESULT STDMETHODCALLTYPE ShowObject() override;
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL show) override;
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override;
  // IOleWindow (of both in-place interfaces)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enter) override;
  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override;
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override;
  HRESULT STDMETHODCALLTYPE OnUIActivate() override;
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                             LPRECT clip, LPOLEINPLACEFRAMEINFO frameInfo) override;
  HRESULT STDMETHODCALLTYPE Scroll(SIZE extent) override;
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL undoable) override;
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override;
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override;
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override;
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT position) override;
  // IOleInPlaceUIWindow and IOleInPlaceFrame
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT border) override;
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS widths) override;
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS widths) override;
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) override;
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU menu, LPOLEMENUGROUPWIDTHS widths) override;
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU menu, HOLEMENU descriptor, HWND activeObject) override;
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU menu) override;
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR text) override;
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) override;
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message, WORD id) override;
  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID id, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID id, LCID locale, WORD flags, DISPPARAMS* parameters,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

 private:
  explicit HtmlSite(HWND window) : window_(window) {}
  ~HtmlSite() = default;
  // DoVerb on the browser's IOleObject with this site, the window and the rectangle.
  void DoVerb(LONG verb);
  // The browser's interface `id`, or null.
  void* BrowserInterface(REFIID id);

  LONG count_ = 1;
  HWND window_;
  IUnknown* browserObject_ = nullptr;
  RECT rect_ = {0, 0, 0, 0};
};

class TextView {
 public:
  TextView() = default;
  ~TextView();
  TextView(const TextView&) = delete;
  TextView& operator=(const TextView&) = delete;

  // Shows `text` (HTML or plain; read only during the call) over `control`, a child of a dialog: in the
  // browser laid over it, or as plain text in the control itself. An earlier view window of this object is
  // replaced.
  void Show(HINSTANCE instance, HWND control, const char* text);
  // Removes the view window (and with it the browser); the control stays as it is.
  void Destroy();
  // The view window over the control while the browser shows the text, null otherwise.
  HWND Window() const { return window_; }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void OnCreate(HWND window);
  void OnDestroy();
  // Streams the page of text_ into the browser; loaded_ tells whether the browser took it.
  void LoadHtml();

  HWND window_ = nullptr;
  HtmlSite* site_ = nullptr;
  IWebBrowser2* browser_ = nullptr;
  const char* text_ = nullptr;
  bool oleStarted_ = false;
  bool loaded_ = false;
};

// Waits for the browser's document, at most 10 seconds, dispatching the thread's messages meanwhile (the
// browser makes its document through them), and loads the page from `stream` into it; true when it loaded.
bool LoadDocument(IWebBrowser2* browser, IStream* stream);
