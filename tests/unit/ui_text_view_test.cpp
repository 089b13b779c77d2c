// The text view under Wine: the browser's site as the browser sees it (its interfaces and the answer of
// every method), and the view over a dialog's control. The test prefix has no HTML engine (tests/wine/run.sh),
// so the view shows its plain-text fallback there, in the control, where WM_GETTEXT reads it.
#ifdef _WIN32
// The engine's headers first: <windows.h> defines names (AnsiToOem, ...) as macros.
#include "platform/messages.h"
#include "ui/win32/start_dialog.h"
#include "ui/win32/text_view.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

namespace {

class HtmlSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateWindowExA(0, "STATIC", "site", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    site_ = HtmlSite::Create(window_);
    ASSERT_NE(site_, nullptr);
  }
  void TearDown() override {
    if (site_ != nullptr) {
      EXPECT_EQ(site_->Release(), 0u);
    }
    if (window_ != nullptr) DestroyWindow(window_);
  }

  // The site's reference count, read by a pair of AddRef and Release.
  ULONG Count() {
    site_->AddRef();
    return site_->Release();
  }

  HWND window_ = nullptr;
  HtmlSite* site_ = nullptr;
};

TEST_F(HtmlSiteTest, QueryInterfaceGivesTheFourInterfacesInTheirOrder) {
  IUnknown* pointers[] = {static_cast<IOleClientSite*>(site_), static_cast<IOleInPlaceSite*>(site_),
                          static_cast<IOleInPlaceFrame*>(site_), static_cast<IDispatch*>(site_)};
  // Four distinct interface pointers, in this order in the object.
  for (int i = 1; i < 4; i++) EXPECT_LT(reinterpret_cast<char*>(pointers[i - 1]), reinterpret_cast<char*>(pointers[i]));
  // The identifiers from the system's GUID library, which the module does without.
  struct {
    const GUID& id;
    int pointer;  // -1: none
  } cases[] = {
      {IID_IUnknown, 0},      {IID_IOleClientSite, 0}, {IID_IOleInPlaceSite, 1}, {IID_IOleInPlaceFrame, 2},
      {IID_IDispatch, 3},     {IID_IOleObject, -1},    {IID_IOleWindow, -1},        {IID_IWebBrowser2, -1},
      {IID_IPersistStreamInit, -1},
  };
  for (const auto& c : cases) {
    void* object = reinterpret_cast<void*>(1);
    HRESULT result = site_->QueryInterface(c.id, &object);
    if (c.pointer < 0) {
      EXPECT_EQ(result, E_NOINTERFACE) << c.id.Data1;
      EXPECT_EQ(object, nullptr) << c.id.Data1;
      EXPECT_EQ(Count(), 1u) << c.id.Data1;
      continue;
    }
    EXPECT_EQ(result, S_OK) << c.id.Data1;
    EXPECT_EQ(object, pointers[c.pointer]) << c.id.Data1;
    // One added reference, given back through the interface received.
    EXPECT_EQ(Count(), 2u) << c.id.Data1;
    EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 1u) << c.id.Data1;
  }
  EXPECT_EQ(site_->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(Count(), 1u);
}

TEST_F(HtmlSiteTest, EveryMethodAnswersAsTheBrowserExpects) {
  IOleClientSite* client = site_;
  IOleInPlaceSite* place = site_;
  IOleInPlaceFrame* frame = site_;
  IDispatch* dispatch = site_;
  RECT rect = {0, 0, 0, 0};
  BORDERWIDTHS widths = {0, 0, 0, 0};
  OLEMENUGROUPWIDTHS groups = {};
  MSG msg = {};
  SIZE extent = {0, 0};
  struct Case {
    const char* method;
    std::function<HRESULT()> call;
    HRESULT result;
  } cases[] = {
      {"SaveObject", [&] { return client->SaveObject(); }, E_NOTIMPL},
      {"GetMoniker", [&] { IMoniker* m = nullptr; return client->GetMoniker(OLEGETMONIKER_ONLYIFTHERE, OLEWHICHMK_OBJREL, &m); }, E_NOTIMPL},
      {"GetContainer", [&] { IOleContainer* c = nullptr; return client->GetContainer(&c); }, E_NOINTERFACE},
      {"ShowObject", [&] { return client->ShowObject(); }, S_OK},
      {"OnShowWindow", [&] { return client->OnShowWindow(TRUE); }, S_OK},
      {"RequestNewObjectLayout", [&] { return client->RequestNewObjectLayout(); }, E_NOTIMPL},
      {"site ContextSensitiveHelp", [&] { return place->ContextSensitiveHelp(TRUE); }, E_NOTIMPL},
      {"frame ContextSensitiveHelp", [&] { return frame->ContextSensitiveHelp(TRUE); }, E_NOTIMPL},
      {"CanInPlaceActivate", [&] { return place->CanInPlaceActivate(); }, S_OK},
      {"OnInPlaceActivate", [&] { return place->OnInPlaceActivate(); }, S_OK},
      {"OnUIActivate", [&] { return place->OnUIActivate(); }, S_OK},
      {"Scroll", [&] { return place->Scroll(extent); }, E_NOTIMPL},
      {"OnUIDeactivate", [&] { return place->OnUIDeactivate(FALSE); }, E_NOTIMPL},
      {"OnInPlaceDeactivate", [&] { return place->OnInPlaceDeactivate(); }, S_OK},
      {"DiscardUndoState", [&] { return place->DiscardUndoState(); }, E_NOTIMPL},
      {"DeactivateAndUndo", [&] { return place->DeactivateAndUndo(); }, E_NOTIMPL},
      {"OnPosRectChange", [&] { return place->OnPosRectChange(&rect); }, S_OK},
      {"GetBorder", [&] { return frame->GetBorder(&rect); }, E_NOTIMPL},
      {"RequestBorderSpace", [&] { return frame->RequestBorderSpace(&widths); }, E_NOTIMPL},
      {"SetBorderSpace", [&] { return frame->SetBorderSpace(&widths); }, E_NOTIMPL},
      {"SetActiveObject", [&] { return frame->SetActiveObject(nullptr, nullptr); }, E_NOTIMPL},
      {"InsertMenus", [&] { return frame->InsertMenus(nullptr, &groups); }, E_NOTIMPL},
      {"SetMenu", [&] { return frame->SetMenu(nullptr, nullptr, nullptr); }, E_NOTIMPL},
      {"RemoveMenus", [&] { return frame->RemoveMenus(nullptr); }, E_NOTIMPL},
      {"SetStatusText", [&] { return frame->SetStatusText(L"status"); }, S_OK},
      {"EnableModeless", [&] { return frame->EnableModeless(TRUE); }, E_NOTIMPL},
      {"TranslateAccelerator", [&] { return frame->TranslateAccelerator(&msg, 0); }, S_OK},
      {"GetTypeInfoCount", [&] { UINT n = 0; return dispatch->GetTypeInfoCount(&n); }, E_NOTIMPL},
      {"GetTypeInfo", [&] { ITypeInfo* info = nullptr; return dispatch->GetTypeInfo(0, 0, &info); }, E_NOTIMPL},
      {"Invoke", [&] { return dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr); },
       DISP_E_MEMBERNOTFOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.result) << c.method;
  EXPECT_EQ(Count(), 1u);

  // No name is known: the first identifier says so.
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"Anything"), const_cast<LPOLESTR>(L"Else")};
  DISPID ids[2] = {7, 7};
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
}

TEST_F(HtmlSiteTest, GetWindowWhileTheWindowExists) {
  for (IOleWindow* oleWindow : {static_cast<IOleWindow*>(static_cast<IOleInPlaceSite*>(site_)),
                                static_cast<IOleWindow*>(static_cast<IOleInPlaceFrame*>(site_))}) {
    HWND window = nullptr;
    EXPECT_EQ(oleWindow->GetWindow(&window), S_OK);
    EXPECT_EQ(window, window_);
  }
  DestroyWindow(window_);
  window_ = nullptr;
  HWND window = reinterpret_cast<HWND>(1);
  EXPECT_EQ(static_cast<IOleInPlaceSite*>(site_)->GetWindow(&window), S_FALSE);
  EXPECT_EQ(window, reinterpret_cast<HWND>(1));  // nothing written
}

TEST_F(HtmlSiteTest, GetWindowContextNamesTheFrameAndTheClientArea) {
  IOleInPlaceFrame* frame = nullptr;
  IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
  RECT position = {-1, -1, -1, -1}, clip = {-1, -1, -1, -1};
  OLEINPLACEFRAMEINFO info;
  memset(&info, 0xAB, sizeof(info));
  ASSERT_EQ(site_->GetWindowContext(&frame, &document, &position, &clip, &info), S_OK);
  EXPECT_EQ(frame, static_cast<IOleInPlaceFrame*>(site_));
  EXPECT_EQ(Count(), 2u);
  frame->Release();
  EXPECT_EQ(document, nullptr);
  RECT client;
  GetClientRect(window_, &client);
  EXPECT_GT(client.right, 0);
  for (const RECT& r : {position, clip}) {
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, client.right);
    EXPECT_EQ(r.bottom, client.bottom);
  }
  EXPECT_EQ(info.cb, 20u);
  EXPECT_FALSE(info.fMDIApp);
  EXPECT_EQ(info.hwndFrame, window_);
  EXPECT_EQ(info.haccel, nullptr);
  EXPECT_EQ(info.cAccelEntries, 0u);
}

TEST_F(HtmlSiteTest, TheBrowserObjectFromItsClassName) {
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  EXPECT_FALSE(site_->CreateBrowser(L"Tolvex.NoSuchClass"));
  EXPECT_EQ(site_->Browser(), nullptr);
  // The browser's class exists under Wine even without an HTML engine.
  ASSERT_TRUE(site_->CreateBrowser(L"Shell.Explorer"));
  IUnknown* browser = site_->Browser();
  ASSERT_NE(browser, nullptr);
  // The browser took the site as its client site.
  IOleObject* object = nullptr;
  ASSERT_EQ(browser->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)), S_OK);
  IOleClientSite* client = nullptr;
  EXPECT_EQ(object->GetClientSite(&client), S_OK);
  EXPECT_EQ(client, static_cast<IOleClientSite*>(site_));
  if (client != nullptr) client->Release();
  object->Release();
  browser->Release();
  // Let go: the browser no longer holds the site.
  site_->DestroyBrowser();
  EXPECT_EQ(site_->Browser(), nullptr);
  EXPECT_EQ(Count(), 1u);
  OleUninitialize();
}

// ---- The view -------------------------------------------------------------------------------------------------

class TextViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = CreateWindowExA(0, "STATIC", "parent", WS_OVERLAPPEDWINDOW, 0, 0, 500, 400, nullptr, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(parent_, nullptr);
    control_ = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, 10, 10, 300, 200,
                               parent_, reinterpret_cast<HMENU>(101), GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(control_, nullptr);
  }
  void TearDown() override { DestroyWindow(parent_); }

  std::string ControlText() {
    std::string text(8192, '\0');
    text.resize(GetWindowTextA(control_, &text[0], static_cast<int>(text.size())));
    return text;
  }
  // The children of the parent other than the control: a view window left behind would be one.
  int OtherChildren() {
    int count = 0;
    for (HWND child = GetWindow(parent_, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
      count += child != control_;
    return count;
  }

  HWND parent_ = nullptr;
  HWND control_ = nullptr;
};

TEST_F(TextViewTest, WithoutAnHtmlEngineTheControlShowsThePlainText) {
  std::string info;
  for (uint32_t id = MsgDefaultInfo1; id <= 155; id++) info += std::string(" ") + LoadText(id);
  struct {
    std::string text;
    std::string shown;
  } cases[] = {
      // The default text is HTML: its tags go, "<br>" breaks the line.
      {info, " Press Install button to start extraction.\r\n\r\n Use Browse button to select the destination folder "
             "from the folders tree. It can be also entered manually.\r\n\r\n If the destination folder does not "
             "exist, it will be created automatically before extraction."},
      {"<p>First</p>Second<br>Third", "First\r\n\r\nSecond\r\nThird"},
      // A plain text reads as the browser would show it: an empty line between paragraphs becomes a line
      // break, two give one empty line; a single line end and runs of blanks become one blank.
      {"one\r\n\r\ntwo", "one\r\ntwo"},
      {"one\r\n\r\n\r\ntwo", "one\r\n\r\ntwo"},
      {"Line one\nLine two\r\nLine   three", "Line one Line two Line three"},
      // Entities are dropped, the one for the ampersand too; in a plain text an ampersand that a
      // semicolon follows closely is taken for one.
      {"Tom &amp; Jerry</p>", "Tom Jerry\r\n\r\n"},
      {"Fish & chips; peas", "Fish peas"},
  };
  for (const auto& c : cases) {
    TextView view;
    SetWindowTextA(control_, "old text");
    view.Show(GetModuleHandleA(nullptr), control_, c.text.c_str());
    EXPECT_EQ(view.Window(), nullptr) << c.text;
    EXPECT_EQ(OtherChildren(), 0) << c.text;
    EXPECT_TRUE(GetWindowLongA(control_, GWL_STYLE) & WS_VISIBLE) << c.text;
    EXPECT_EQ(ControlText(), c.shown) << c.text;
  }
}

TEST_F(TextViewTest, TheViewWindowHasItsClass) {
  TextView view;
  view.Show(GetModuleHandleA(nullptr), control_, "text");
  WNDCLASSA viewClass;
  ASSERT_TRUE(GetClassInfoA(GetModuleHandleA(nullptr), "QuvHtmlClassName", &viewClass));
  EXPECT_EQ(viewClass.style, static_cast<UINT>(CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS));
  EXPECT_EQ(viewClass.hbrBackground, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
  // A second view registers it again without harm.
  TextView second;
  second.Show(GetModuleHandleA(nullptr), control_, "<p>second</p>");
  EXPECT_EQ(ControlText(), "second\r\n\r\n");
}

// ---- The start window ------------------------------------------------------------------------------------------

// A flow that shows an information text at initialisation, reads what the text area holds, writes the
// first line's way (ClearText) and ends.
class InfoTextFlow : public StartEvents {
 public:
  explicit InfoTextFlow(StartDialog& dialog) : dialog_(dialog) {}
  void OnInitialize() override {
    HWND window = static_cast<HWND>(dialog_.NativeHandle());
    HWND area = GetDlgItem(window, 103);
    dialog_.ShowInfoText("<p>Welcome to the <b>demo</b> installer.</p>");
    shown = Text(area);
    visibleWithText = (GetWindowLongA(area, GWL_STYLE) & WS_VISIBLE) != 0;  // the dialog is not shown yet
    dialog_.ClearText();
    cleared = Text(area);
    visibleAfterClear = (GetWindowLongA(area, GWL_STYLE) & WS_VISIBLE) != 0;
    dialog_.End(7);
  }
  void OnInstall() override {}
  void OnCancel() override {}

  std::string shown, cleared;
  bool visibleWithText = false, visibleAfterClear = false;

 private:
  static std::string Text(HWND area) {
    char text[1024];
    GetWindowTextA(area, text, sizeof(text));
    return text;
  }
  StartDialog& dialog_;
};

TEST(StartDialogTextTest, TheInformationTextIsInTheTextAreaUntilTheFirstLine) {
  StartDialog dialog;
  InfoTextFlow flow(dialog);
  EXPECT_EQ(dialog.Run(flow), 7);
  EXPECT_EQ(flow.shown, "Welcome to the demo installer.\r\n\r\n");
  EXPECT_TRUE(flow.visibleWithText);
  EXPECT_EQ(flow.cleared, "");
  EXPECT_TRUE(flow.visibleAfterClear);
}

}  // namespace
#endif
