#pragma once
// Text fields and text views with their delegates, and the soft keyboard.
//
// Editing order: should-begin, did-begin (and the editing-did-begin action),
// then, when no keyboard was up, the keyboard's will-show notification and,
// after the keyboard's animation time on the loop's clock, did-show. Every
// typed or pasted change asks should-change first and, when allowed, applies
// it, then did-change (the editing-changed action and the text-did-change
// notification). Ending: should-end, did-end, then will-hide and, later,
// did-hide when no other text input takes over.
//
// Ranges count Unicode code points (the text is UTF-8).

#include <string>

#include "platform/ui/controls.h"

namespace platform::ui {

struct TextRange {
  size_t location = 0;
  size_t length = 0;
  bool operator==(const TextRange&) const = default;
};

// Code-point helpers over UTF-8.
size_t utf8Length(const std::string& s);
std::string utf8Replace(const std::string& s, TextRange r, const std::string& with);

// Notification names and user-info keys of the soft keyboard. The frames
// are Rect values in window coordinates, the duration a double in seconds,
// "is local" a bool.
inline constexpr const char* kKeyboardWillShowNotification = "KeyboardWillShowNotification";
inline constexpr const char* kKeyboardDidShowNotification = "KeyboardDidShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "KeyboardWillHideNotification";
inline constexpr const char* kKeyboardDidHideNotification = "KeyboardDidHideNotification";
inline constexpr const char* kKeyboardFrameBeginKey = "KeyboardFrameBeginUserInfoKey";
inline constexpr const char* kKeyboardFrameEndKey = "KeyboardFrameEndUserInfoKey";
inline constexpr const char* kKeyboardAnimationDurationKey = "KeyboardAnimationDurationUserInfoKey";
inline constexpr const char* kKeyboardIsLocalKey = "KeyboardIsLocalUserInfoKey";
inline constexpr const char* kTextFieldTextDidChangeNotification = "TextFieldTextDidChangeNotification";
inline constexpr const char* kTextViewTextDidChangeNotification = "TextViewTextDidChangeNotification";

enum class KeyboardType { Default, ASCIICapable, NumbersAndPunctuation, URL, NumberPad, PhonePad, NamePhonePad, EmailAddress, DecimalPad };
enum class ReturnKeyType { Default, Go, Google, Join, Next, Route, Search, Send, Done };
enum class AutocapitalizationType { None, Words, Sentences, AllCharacters };
enum class AutocorrectionType { Default, No, Yes };
enum class TextBorderStyle { None, Line, Bezel, RoundedRect };
enum class ViewMode { Never, WhileEditing, UnlessEditing, Always };

// What the soft keyboard needs of a text input: its traits.
struct TextInputTraits {
  KeyboardType keyboardType = KeyboardType::Default;
  ReturnKeyType returnKeyType = ReturnKeyType::Default;
  AutocapitalizationType autocapitalization = AutocapitalizationType::Sentences;
  AutocorrectionType autocorrection = AutocorrectionType::Default;
  bool secureTextEntry = false;
};

class TextField;
class TextView;

class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(TextField& f) { return true; }
  virtual void textFieldDidBeginEditing(TextField& f) {}
  virtual bool textFieldShouldEndEditing(TextField& f) { return true; }
  virtual void textFieldDidEndEditing(TextField& f) {}
  virtual bool shouldChangeCharactersInRange(TextField& f, TextRange range, const std::string& replacement) {
    return true;
  }
  virtual bool textFieldShouldClear(TextField& f) { return true; }
  virtual bool textFieldShouldReturn(TextField& f) { return true; }
};

class TextViewDelegate {
 public:
  virtual ~TextViewDelegate() = default;
  virtual bool textViewShouldBeginEditing(TextView& v) { return true; }
  virtual void textViewDidBeginEditing(TextView& v) {}
  virtual bool textViewShouldEndEditing(TextView& v) { return true; }
  virtual void textViewDidEndEditing(TextView& v) {}
  virtual bool shouldChangeTextInRange(TextView& v, TextRange range, const std::string& replacement) { return true; }
  virtual void textViewDidChange(TextView& v) {}
  virtual void textViewDidChangeSelection(TextView& v) {}
};

// Shared editing machinery of fields and views.
class TextInput {
 public:
  virtual ~TextInput() = default;
  TextInputTraits& traits() { return traits_; }
  const TextInputTraits& traits() const { return traits_; }
  TextRange selectedRange() const { return selection_; }
  void setSelectedRange(TextRange r);
  // What typing does: replace the selection (insertText) or delete
  // backwards; both go through should-change. False when refused or when
  // the input is not editing.
  bool insertText(const std::string& s) { return editingNow() && replaceRange(selection_, s); }
  bool deleteBackward();
  // Replaces a range as typing would; false when refused or out of range.
  virtual bool replaceRange(TextRange r, const std::string& s) = 0;
  virtual const std::string& currentText() const = 0;
  virtual bool editingNow() const = 0;
  // An input method holds uncommitted text here (its candidates are up).
  bool hasMarkedText() const { return markedText_; }
  void setMarkedText(bool m) { markedText_ = m; }

 protected:
  TextInputTraits traits_;
  TextRange selection_;
  bool markedText_ = false;
};

class TextField : public Control, public TextInput {
 public:
  TextField() { setFrame({0, 0, 200, 31}); }
  const std::string& text() const { return text_; }
  // Programmatic changes ask no delegate and send no action.
  void setText(std::string t);
  // Overwrites the text's bytes, then empties it (for secrets).
  void wipeText();
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string p) { placeholder_ = std::move(p); }
  TextFieldDelegate* delegate() const { return delegate_; }
  void setDelegate(TextFieldDelegate* d) { delegate_ = d; }
  bool isEditing() const { return editing_; }
  Font font() const { return font_; }
  void setFont(Font f) { font_ = f; }
  Color textColor() const { return textColor_; }
  void setTextColor(Color c) { textColor_ = c; }
  TextAlignment textAlignment() const { return align_; }
  void setTextAlignment(TextAlignment a) { align_ = a; }
  TextBorderStyle borderStyle() const { return border_; }
  void setBorderStyle(TextBorderStyle b) { border_ = b; }
  ViewMode clearButtonMode() const { return clearMode_; }
  void setClearButtonMode(ViewMode m) { clearMode_ = m; }
  bool clearsOnBeginEditing() const { return clearsOnBegin_; }
  void setClearsOnBeginEditing(bool c) { clearsOnBegin_ = c; }
  // Keyboard traits, named as on the field.
  void setSecureTextEntry(bool s) { traits_.secureTextEntry = s; }
  bool secureTextEntry() const { return traits_.secureTextEntry; }
  void setKeyboardType(KeyboardType k) { traits_.keyboardType = k; }
  void setReturnKeyType(ReturnKeyType r) { traits_.returnKeyType = r; }
  void setAutocapitalizationType(AutocapitalizationType a) { traits_.autocapitalization = a; }
  void setAutocorrectionType(AutocorrectionType a) { traits_.autocorrection = a; }

  bool canBecomeFirstResponder() const override { return enabled(); }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  const std::string& currentText() const override { return text_; }
  bool editingNow() const override { return editing_; }
  bool replaceRange(TextRange r, const std::string& s) override;
  // The Return key: asks should-return, then sends editing-did-end-on-exit.
  bool pressReturn();
  // The clear button.
  bool clearButtonTapped();
  // What the field shows: bullets for secure entry.
  std::string displayedText() const;

  std::string accessibilityLabel() const override;
  void tapped() override { becomeFirstResponder(); }
  void draw(Painter& p) const override;

 private:
  std::string text_;
  std::string placeholder_;
  TextFieldDelegate* delegate_ = nullptr;
  bool editing_ = false;
  Font font_ = Font::system(17);
  Color textColor_ = Color::black();
  TextAlignment align_ = TextAlignment::Left;
  TextBorderStyle border_ = TextBorderStyle::None;
  ViewMode clearMode_ = ViewMode::Never;
  bool clearsOnBegin_ = false;
};

class TextView : public View, public TextInput {
 public:
  const std::string& text() const { return text_; }
  void setText(std::string t);
  TextViewDelegate* delegate() const { return delegate_; }
  void setDelegate(TextViewDelegate* d) { delegate_ = d; }
  bool editable() const { return editable_; }
  void setEditable(bool e) { editable_ = e; }
  bool isEditing() const { return editing_; }
  Font font() const { return font_; }
  void setFont(Font f) { font_ = f; }
  Color textColor() const { return textColor_; }
  void setTextColor(Color c) { textColor_ = c; }
  // A view set here replaces the keyboard while the view edits.
  std::shared_ptr<View> inputView() const { return inputView_; }
  void setInputView(std::shared_ptr<View> v) { inputView_ = std::move(v); }
  std::shared_ptr<View> inputAccessoryView() const { return accessory_; }
  void setInputAccessoryView(std::shared_ptr<View> v) { accessory_ = std::move(v); }

  bool canBecomeFirstResponder() const override { return editable_; }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  const std::string& currentText() const override { return text_; }
  bool editingNow() const override { return editing_; }
  bool replaceRange(TextRange r, const std::string& s) override;
  void touchesEnded(const std::vector<Touch>& t) override { becomeFirstResponder(); }
  std::string accessibilityLabel() const override;
  void draw(Painter& p) const override;

 private:
  std::string text_;
  TextViewDelegate* delegate_ = nullptr;
  bool editable_ = true;
  bool editing_ = false;
  Font font_ = Font::system(17);
  Color textColor_ = Color::black();
  std::shared_ptr<View> inputView_;
  std::shared_ptr<View> accessory_;
};

}  // namespace platform::ui
