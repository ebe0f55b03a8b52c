/*
 * Exercises the views, controls, gestures, scroll views, lists, controllers and windows of
 * platform::ui with scripted touches, keys and direct calls, then checks their state and the order
 * of their callbacks. Most tests use the UiTest fixture, whose manual clock lets a test decide
 * when animations and timers move on. Delegates and data sources defined here append to a
 * sample::Log, and many tests compare its lines as a whole. A few tests render to an image and
 * read its pixels instead. The clock is installed as a plain global pointer, so it has to be taken
 * away again before the clock object goes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/clock.h"
#include "platform/main_loop.h"
#include "platform/ui/animation.h"
#include "platform/ui/font.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/web_view.h"
#include "sample_screens.h"

namespace {

using namespace platform::ui;
using V = std::vector<std::string>;

// The shared base for most tests: a 1024 by 768 window with an empty root controller, a driver
// that sends its touches, and a clock that stands still until it is moved. Many of the positions
// and sizes expected below are worked out from that window size.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock);
    root = std::make_shared<ViewController>();
    window.setRootViewController(root);
    window.makeKeyAndVisible();
  }
  void TearDown() override {
    // Work still queued is run while the window and the views exist, and before the clock is taken
    // away.
    driver.runPending();
    platform::setClock(nullptr);
  }
  template <typename T>
  std::shared_ptr<T> add(std::shared_ptr<T> v, Rect frame) {
    // The frame is in the root view's coordinates. A view added later lies over the earlier ones,
    // which the hit-testing tests rely on.
    v->setFrame(frame);
    root->view().addSubview(v);
    return v;
  }

  platform::ManualClock clock;
  Window window{{1024, 768}};
  std::shared_ptr<ViewController> root;
  TestDriver driver{window, &clock};
  sample::Log log;
};

TEST(ButtonState, TitleFallsBackToNormal) {
  struct Case {
    unsigned state;
    std::string expected;
  } cases[] = {
      {kStateNormal, "Open"},
      {kStateHighlighted, "Opening"},
      {kStateSelected, "Opened"},
      {kStateSelected | kStateHighlighted, "Opened"},
      {kStateDisabled, "Open"},
  };
  // Selected with highlighted has no title of its own and gives the selected one, "Opened", not
  // "Opening"; disabled has none either and gives the normal title.
  Button b;
  b.setTitle("Open");
  b.setTitle("Opening", kStateHighlighted);
  b.setTitle("Opened", kStateSelected);
  for (auto& c : cases) EXPECT_EQ(b.titleForState(c.state), c.expected) << c.state;
}

TEST(LabelFit, OneLineTextShrinksDownToTheMinimumScale) {
  Label l({0, 0, 100, 20});
  l.setFont(Font::boldSystem(15));
  l.setText("A rather long label text");
  EXPECT_EQ(l.displayedFont(), Font::boldSystem(15));  // not asked to shrink
  l.setAdjustsFontSizeToFitWidth(true);
  l.setMinimumScaleFactor(0.5);
  // The natural width at size 15 decides the result: 15 * 100 / wide, but not below 15 * 0.5 =
  // 7.5. A width of 150 would give 10, and one of 250 would give 6 and so 7.5.
  double wide = textWidth(l.text(), l.font());
  ASSERT_GT(wide, 100);
  EXPECT_NEAR(l.displayedFont().size, std::max(7.5, 15 * 100 / wide), 1e-9);
  l.setText("Short");
  EXPECT_EQ(l.displayedFont().size, 15);
  l.setText(std::string(60, 'W'));
  EXPECT_EQ(l.displayedFont().size, 7.5);
  l.setNumberOfLines(0);  // wrapping text keeps its size
  EXPECT_EQ(l.displayedFont().size, 15);
}

// A link's underline: a solid run of the text's colour just below the
// baseline, as wide as each line of text, in every alignment; none without.
TEST(LabelUnderline, ALineRunsUnderEachLineOfTextOnly) {
  struct Case {
    TextAlignment align;
    int lines;
    std::string text;
  } cases[] = {{TextAlignment::Left, 1, "Licences"},
               {TextAlignment::Center, 1, "Licences"},
               {TextAlignment::Right, 1, "Licences"},
               {TextAlignment::Left, 0, "User agreements and the notices"}};
  for (const Case& c : cases) {
    for (bool underlined : {false, true}) {
      SCOPED_TRACE(c.text + (underlined ? " underlined" : " plain") + " align " + std::to_string(int(c.align)));
      View root(Rect{0, 0, 160, 60});
      root.setBackgroundColor(Color::white());
      auto l = std::make_shared<Label>(Rect{5, 5, 150, 50});
      l->setFont(Font::system(15));
      l->setTextColor(Color::rgb(0, 0, 255));
      l->setText(c.text);
      l->setNumberOfLines(c.lines);
      l->setTextAlignment(c.align);
      l->setUnderlined(underlined);
      root.addSubview(l);
      platform::Image img = renderSnapshot(root);
      // Rows where at least 80 % of a text line's width is solid blue.
      auto lines = wrapText(c.text, l->font(), c.lines == 1 ? 0 : 150);
      double widest = 0;
      for (auto& line : lines) widest = std::max(widest, textWidth(line, l->font()));
      int solidRows = 0;
      for (int y = 0; y < img.height; ++y) {
        // Finds the longest unbroken run of blue in the row. The pixel's bytes are red, green,
        // blue and alpha; the white ground and the pale edges of glyphs fail the test and set run
        // back to 0.
        int run = 0, best = 0;
        for (int x = 0; x < img.width; ++x) {
          const uint8_t* p = img.pixel(x, y);
          run = p[2] > 200 && p[0] < 60 && p[1] < 60 ? run + 1 : 0;
          best = std::max(best, run);
        }
        // The bar is 80 % of the last line's width, which the strokes of letters do not reach, so
        // plain text gives no solid row at all. The comparison adds 1 or 0.
        solidRows += best >= int(0.8 * textWidth(lines.back(), l->font()));
      }
      EXPECT_EQ(solidRows > 0, underlined) << "solid rows " << solidRows;
      if (underlined) {
        EXPECT_GE(solidRows, int(lines.size()));
        EXPECT_LE(solidRows, 2 * int(lines.size()));
      }
      EXPECT_GT(widest, 0);
    }
  }
}

TEST(TextRanges, ReplaceCountsCodePoints) {
  // Ranges are a start and a length in code points. In the second case the accented letter takes
  // two bytes, so start 2 is byte 3, and taking away three code points leaves the first two.
  struct Case {
    std::string text;
    TextRange range;
    std::string with, expected;
  } cases[] = {
      {"abc", {1, 1}, "X", "aXc"},
      {"h\u00e9llo", {2, 3}, "", "h\u00e9"},
      {"\u20ac5", {0, 1}, "$", "$5"},
      {"ab", {2, 0}, "\U0001F600", "ab\U0001F600"},
      {"ab", {5, 0}, "c", "abc"},  // clamped to the end
  };
  for (auto& c : cases) EXPECT_EQ(utf8Replace(c.text, c.range, c.with), c.expected) << c.text;
  EXPECT_EQ(utf8Length("h\u00e9\U0001F600"), 3u);
}

TEST_F(UiTest, ControlsSendActionsOnlyForUserChanges) {
  auto sw = add(std::make_shared<Switch>(), {10, 10, 51, 31});
  auto slider = add(std::make_shared<Slider>(), {10, 60, 200, 30});
  auto seg = add(std::make_shared<SegmentedControl>(V{"One", "Two", "Three"}), {10, 100, 240, 29});
  auto button = add(std::make_shared<Button>(), {10, 140, 100, 44});
  button->setTitle("Go");
  // One action serves all four controls and reads the tag when it is called, so setting the tags
  // after it is attached is early enough.
  for (Control* c : std::initializer_list<Control*>{sw.get(), slider.get(), seg.get(), button.get()})
    c->addTarget([&](Control& s) { log("value " + std::to_string(s.tag())); }, kEventValueChanged | kEventTouchUpInside);
  sw->setTag(1), slider->setTag(2), seg->setTag(3), button->setTag(4);

  // Values set by code change the controls but send no action, so the log must still be empty
  // after these three.
  sw->setOn(true);
  slider->setValue(5);  // clamped to the maximum
  seg->setSelectedSegmentIndex(7);  // out of range: none
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(slider->value(), 1.0f);
  EXPECT_EQ(seg->selectedSegmentIndex(), SegmentedControl::kNoSegment);

  ASSERT_TRUE(driver.tap(sw.get()));
  EXPECT_FALSE(sw->isOn());
  // With continuous off, a slide reports its value once, when it ends.
  slider->setContinuous(false);
  slider->userSlide(0.25f);
  EXPECT_EQ(slider->value(), 0.25f);
  seg->setEnabledForSegment(false, 1);
  EXPECT_FALSE(seg->userSelect(1));
  ASSERT_TRUE(driver.tap(seg.get()));  // the middle is disabled: nothing
  EXPECT_EQ(seg->selectedSegmentIndex(), SegmentedControl::kNoSegment);
  EXPECT_TRUE(seg->userSelect(2));
  ASSERT_TRUE(driver.tapLabel("Go"));
  button->setEnabled(false);
  driver.tap(button.get());
  // The switch sends value-changed and touch-up; the slider one value-changed
  // (not continuous) and touch-up; the segment one; the enabled button one.
  EXPECT_EQ(log.lines, (V{"value 1", "value 1", "value 2", "value 2", "value 3", "value 4"}));
}

TEST_F(UiTest, HitTestingSkipsHiddenTransparentAndNonInteractiveViews) {
  // Four views share one frame, and the visible button lies at the bottom. The test point reaches
  // it only if the label, the transparent button and the hidden one above it are all passed over.
  auto back = add(std::make_shared<Button>(), {0, 0, 200, 200});
  auto hidden = add(std::make_shared<Button>(), {0, 0, 200, 200});
  auto clear = add(std::make_shared<Button>(), {0, 0, 200, 200});
  auto label = add(std::make_shared<Label>(), {0, 0, 200, 200});
  hidden->setHidden(true);
  clear->setAlpha(0);
  EXPECT_EQ(window.hitTest({50, 50}), back.get());
  auto clip = add(std::make_shared<View>(), {300, 300, 50, 50});
  auto out = std::make_shared<Button>();
  // At x 300 + 60 the button covers 360 to 400 in the window, while its superview ends at 350. The
  // point (370, 310) is thus on the button but off its superview, and the button is found there
  // until the superview clips.
  out->setFrame({60, 0, 40, 40});  // outside its superview
  clip->addSubview(out);
  EXPECT_EQ(window.hitTest({370, 310}), out.get());
  clip->setClipsToBounds(true);
  EXPECT_NE(window.hitTest({370, 310}), out.get());
  EXPECT_EQ(root->view().viewWithTag(0), &root->view());
  out->setTag(77);
  EXPECT_EQ(root->view().viewWithTag(77), out.get());
  // A null target stands for the window: 300 + 60 + 1 = 361 and 300 + 0 + 2 = 302.
  EXPECT_EQ(out->convertPoint({1, 2}, nullptr), (Point{361, 302}));
}

TEST_F(UiTest, ALabelThatTakesNoTouchesIsShownOverWhatLiesBeneathIt) {
  auto picture = add(std::make_shared<View>(), {0, 0, 400, 400});
  auto inner = std::make_shared<View>(Rect{0, 0, 400, 400});
  picture->addSubview(inner);
  auto label = add(std::make_shared<Label>(), {100, 100, 200, 40});
  label->setText("Over the picture");
  EXPECT_EQ(driver.findShownByLabel("Over the picture"), label.get());
  // Beneath the picture it is covered.
  root->view().sendSubviewToBack(label.get());
  EXPECT_EQ(driver.findShownByLabel("Over the picture"), nullptr);
}

// Logs what a text field asks and tells, mostly with its tag, and agrees to everything but
// insertions into a full field.
class FieldLog : public TextFieldDelegate {
 public:
  explicit FieldLog(sample::Log& log) : log_(log) {}
  bool textFieldShouldBeginEditing(TextField& f) override { return log_("shouldBegin " + std::to_string(f.tag())), true; }
  void textFieldDidBeginEditing(TextField& f) override { log_("didBegin " + std::to_string(f.tag())); }
  bool textFieldShouldEndEditing(TextField& f) override { return log_("shouldEnd " + std::to_string(f.tag())), true; }
  void textFieldDidEndEditing(TextField& f) override { log_("didEnd " + std::to_string(f.tag())); }
  // The 32-character limit of alert fields: insertions stop, edits do not.
  bool shouldChangeCharactersInRange(TextField& f, TextRange r, const std::string&) override {
    // The text is counted before the change: with 31 characters the 32nd may go in, and with 32 an
    // insertion is refused. A range with a length replaces or deletes and passes at any size.
    return r.length > 0 || utf8Length(f.text()) <= 31;
  }
  bool textFieldShouldClear(TextField&) override { return log_("shouldClear"), true; }

 private:
  sample::Log& log_;
};

TEST_F(UiTest, MovingBetweenFieldsKeepsTheKeyboardUp) {
  FieldLog fields(log);
  sample::KeyboardLog keyboard(log);
  auto a = add(std::make_shared<TextField>(), {10, 10, 200, 30});
  auto b = add(std::make_shared<TextField>(), {10, 50, 200, 30});
  a->setTag(1), b->setTag(2);
  a->setDelegate(&fields), b->setDelegate(&fields);
  ASSERT_TRUE(driver.tap(a.get()));
  ASSERT_TRUE(driver.tap(b.get()));
  driver.advance(kKeyboardAnimationMs);
  // The second field is asked first, then the first one ends, then the second begins. The keyboard
  // shows once, with no hide between, and its did-show comes after the animation. y=416 in a
  // window 768 high leaves 352 for the keyboard.
  EXPECT_EQ(log.lines, (V{"shouldBegin 1", "didBegin 1", "KeyboardWillShowNotification y=416", "shouldBegin 2",
                          "shouldEnd 1", "didEnd 1", "didBegin 2", "KeyboardDidShowNotification y=416"}));
  EXPECT_TRUE(b->isFirstResponder());
  EXPECT_TRUE(driver.type(b.get(), std::string(32, 'x')));
  EXPECT_FALSE(driver.type(b.get(), "y"));
  EXPECT_EQ(b->text().size(), 32u);
  EXPECT_TRUE(driver.deleteBackward(2));
  EXPECT_EQ(b->text().size(), 30u);
  b->setSecureTextEntry(true);
  EXPECT_EQ(utf8Length(b->displayedText()), 30u);
  // The bullet takes three bytes in UTF-8, so the first three bytes are one bullet, while
  // utf8Length above counts 30 of them.
  EXPECT_EQ(b->displayedText().substr(0, 3), "\u2022");
  EXPECT_TRUE(b->clearButtonTapped());
  EXPECT_EQ(b->text(), "");

  // With a hardware keyboard attached no soft keyboard comes up; keys type.
  window.endEditing(true);
  // Lets the soft keyboard finish going down, so that its notifications come before the mark and
  // not among the lines checked after it.
  driver.advance(kKeyboardAnimationMs);
  window.setHardwareKeyboardAttached(true);
  size_t mark = log.lines.size();
  ASSERT_TRUE(a->becomeFirstResponder());
  EXPECT_TRUE(window.pressKey("h"));
  EXPECT_TRUE(window.pressKey("i"));
  EXPECT_EQ(a->text(), "hi");
  EXPECT_EQ(log.since(mark), (V{"shouldBegin 1", "didBegin 1"}));
  EXPECT_FALSE(window.keyboardVisible());
}

TEST_F(UiTest, KeyCommandsFollowTheResponderChain) {
  auto field = add(std::make_shared<TextField>(), {10, 10, 200, 30});
  field->keyCommands().push_back({"f", kModifierCommand, "Find", [&](const KeyCommand&) { log("field find"); }});
  root->keyCommands().push_back({"f", kModifierCommand, "Find", [&](const KeyCommand&) { log("screen find"); }});
  root->keyCommands().push_back({"Escape", 0, "Close", [&](const KeyCommand&) { log("screen close"); }});
  // With nothing focused the screen's own command answers. Once the field has focus it is asked
  // first and hides the screen's command for the same key, while Escape, which it does not have,
  // still goes up to the screen. A key nobody claims returns false.
  EXPECT_TRUE(window.pressKey("f", kModifierCommand));
  field->becomeFirstResponder();
  EXPECT_TRUE(window.pressKey("f", kModifierCommand));
  EXPECT_TRUE(window.pressKey("Escape"));
  EXPECT_FALSE(window.pressKey("g", kModifierCommand));
  EXPECT_EQ(log.lines, (V{"screen find", "field find", "screen close"}));
}

TEST_F(UiTest, GesturesRecogniseScriptedTouches) {
  // Each case gives a way to make a recogniser, a touch script to run on a view, and the states
  // its action must see, in order. An empty list means it must stay silent.
  struct Case {
    std::string name;
    std::function<std::shared_ptr<GestureRecognizer>()> make;
    std::function<void(TestDriver&, View*)> perform;
    V expected;  // states seen by the action
  };
  auto states = [](GestureState s) {
    switch (s) {
      case GestureState::Began: return "Began";
      case GestureState::Changed: return "Changed";
      case GestureState::Ended: return "Ended";
      case GestureState::Cancelled: return "Cancelled";
      default: return "?";
    }
  };
  // In the scripts made of several steps the first step begins the gesture, each further one is a
  // change, and lifting ends it: a pan in 4 steps gives Began, three Changed and Ended. For the
  // double tap, 400 ms between the lone tap and the pair keep the two from being counted together.
  Case cases[] = {
      {"tap", [] { return std::make_shared<TapGestureRecognizer>(); }, [](TestDriver& d, View* v) { d.tap(v); },
       {"Ended"}},
      {"double tap needs two", [] {
         auto g = std::make_shared<TapGestureRecognizer>();
         g->numberOfTapsRequired = 2;
         return g;
       },
       [](TestDriver& d, View* v) { d.tap(v); d.advance(400); d.tap(v, 2); }, {"Ended"}},
      {"long press", [] { return std::make_shared<LongPressGestureRecognizer>(); },
       [](TestDriver& d, View* v) { d.longPress(v, 600); }, {"Began", "Ended"}},
      {"short press is no long press", [] { return std::make_shared<LongPressGestureRecognizer>(); },
       [](TestDriver& d, View* v) { d.longPress(v, 200); }, {}},
      {"pan", [] { return std::make_shared<PanGestureRecognizer>(); },
       [](TestDriver& d, View* v) { d.pan(v, {50, 50}, {150, 50}, 4); }, {"Began", "Changed", "Changed", "Changed", "Ended"}},
      {"swipe left", [] {
         auto g = std::make_shared<SwipeGestureRecognizer>();
         g->direction = kSwipeLeft;
         return g;
       },
       [](TestDriver& d, View* v) { d.swipe(v, kSwipeLeft); }, {"Ended"}},
      {"swipe the wrong way", [] { return std::make_shared<SwipeGestureRecognizer>(); },
       [](TestDriver& d, View* v) { d.swipe(v, kSwipeUp); }, {}},
      {"pinch", [] { return std::make_shared<PinchGestureRecognizer>(); },
       [](TestDriver& d, View* v) { d.pinch(v, 100, 200, 2); }, {"Began", "Changed", "Ended"}},
      {"rotation", [] { return std::make_shared<RotationGestureRecognizer>(); },
       [](TestDriver& d, View* v) { d.rotate(v, 0.5, 2); }, {"Began", "Changed", "Ended"}},
      {"edge pan from the left", [] { return std::make_shared<ScreenEdgePanGestureRecognizer>(); },
       [](TestDriver& d, View*) { d.edgePan(kEdgeLeft, 100, 3); }, {"Began", "Changed", "Changed", "Ended"}},
      {"edge pan not from the edge", [] { return std::make_shared<ScreenEdgePanGestureRecognizer>(); },
       [](TestDriver& d, View* v) { d.pan(v, {300, 300}, {400, 300}, 3); }, {}},
  };
  for (auto& c : cases) {
    auto area = add(std::make_shared<View>(), {0, 0, 1024, 768});
    auto g = c.make();
    V seen;
    g->addTarget([&](GestureRecognizer& r) { seen.push_back(states(r.state())); });
    area->addGestureRecognizer(g);
    c.perform(driver, area.get());
    driver.advance(500);
    EXPECT_EQ(seen, c.expected) << c.name;
    // The action holds a reference to seen, which ends with this turn of the loop, so the view and
    // its recogniser must leave the window now.
    area->removeFromSuperview();
  }
}

TEST_F(UiTest, SingleTapWaitsForDoubleTapToFail) {
  auto area = add(std::make_shared<View>(), {0, 0, 400, 400});
  auto single = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { log("single"); });
  auto twice = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { log("double"); });
  twice->numberOfTapsRequired = 2;
  // Both recognisers sit on the same view, so a lone tap has to wait until the double tap gives
  // up. Without this line it would be reported at once, and a double tap would report a single one
  // too.
  single->requireGestureRecognizerToFail(twice.get());
  area->addGestureRecognizer(single);
  area->addGestureRecognizer(twice);
  driver.tap(area.get());
  EXPECT_TRUE(log.lines.empty());  // still waiting for a second tap
  driver.advance(TapGestureRecognizer::kMultiTapWindowMs + 10);
  EXPECT_EQ(log.lines, V{"single"});
  driver.tap(area.get(), 2);
  driver.advance(500);
  EXPECT_EQ(log.lines, (V{"single", "double"}));
}

TEST_F(UiTest, PanMeasuresTranslationAndVelocity) {
  auto area = add(std::make_shared<View>(), {100, 100, 400, 400});
  Point translation, velocity;
  auto pan = std::make_shared<PanGestureRecognizer>([&](GestureRecognizer& g) {
    auto& p = static_cast<PanGestureRecognizer&>(g);
    translation = p.translationInView(area.get());
    velocity = p.velocityInView(area.get());
  });
  area->addGestureRecognizer(pan);
  // 100 by 50 points in 5 steps of 20 ms: 20 points a step across is 1000 a second, and 10 down is
  // 500. The translation is the distance from the start, so the starting point (10, 10) does not
  // show in it.
  driver.pan(area.get(), {10, 10}, {110, 60}, 5, 20);
  EXPECT_EQ(translation, (Point{100, 50}));
  EXPECT_NEAR(velocity.x, 1000, 1);  // 20 points per 20 ms
  EXPECT_NEAR(velocity.y, 500, 1);
}

TEST_F(UiTest, AnimationsMoveOnTheClockAndComplete) {
  auto box = add(std::make_shared<View>(), {0, 0, 100, 100});
  std::vector<bool> done;
  // The frame takes its final value inside the block, while the presentation values follow the
  // clock. Linear over one second, 250 ms is a quarter: x is 50 of 200 and alpha has gone from 1
  // to 0.75.
  Animator::animate(1.0, 0, kAnimationCurveLinear, [&] {
    box->setFrame({200, 0, 100, 100});
    box->setAlpha(0);
  }, [&](bool finished) { done.push_back(finished); });
  EXPECT_EQ(box->frame().minX(), 200);  // the model changes at once
  EXPECT_EQ(box->presentationFrame().minX(), 0);
  driver.advance(250);
  EXPECT_NEAR(box->presentationFrame().minX(), 50, 0.5);
  EXPECT_NEAR(box->presentationAlpha(), 0.75, 0.01);
  EXPECT_TRUE(done.empty());
  driver.advance(760);
  EXPECT_EQ(done, std::vector<bool>{true});
  EXPECT_EQ(box->presentationFrame().minX(), 200);

  // Removed animations complete unfinished; zero durations complete later,
  // never inside the caller.
  Animator::animate(1.0, [&] { box->setAlpha(1); }, [&](bool f) { done.push_back(f); });
  // The removed animation reports false within this call; the one of no duration reports true only
  // after the loop has turned, so done has two entries before runPending and three after.
  Animator::removeAllAnimations(box.get());
  Animator::animate(0, [&] { box->setAlpha(0.5); }, [&](bool f) { done.push_back(f); });
  EXPECT_EQ(done, (std::vector<bool>{true, false}));
  driver.runPending();
  EXPECT_EQ(done, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(Animator::runningCount(), 0u);
}

// A block slower than its animation (a big layout on a loaded machine)
// still completes, at the next turn of the loop.
TEST_F(UiTest, AnAnimationWhoseBlockOutlastsItCompletes) {
  auto box = add(std::make_shared<View>(), {0, 0, 100, 100});
  std::vector<bool> done;
  Animator::animate(0.3, [&] {
    box->setFrame({200, 0, 100, 100});
    // The block itself uses 450 ms of a 300 ms animation, so the end has passed before the
    // animation starts to run. The completion must still wait for the loop and not be called from
    // within animate.
    clock.advanceMs(450);
  }, [&](bool finished) { done.push_back(finished); });
  EXPECT_TRUE(done.empty());
  driver.runPending();
  EXPECT_EQ(done, std::vector<bool>{true});
  EXPECT_EQ(Animator::runningCount(), 0u);
  EXPECT_EQ(box->presentationFrame().minX(), 200);
}

// Records the drag callbacks and can move the place where a drag comes to rest. It logs through a
// reference, so the log must outlive it.
class ScrollLog : public ScrollViewDelegate {
 public:
  explicit ScrollLog(sample::Log& log) : log_(log) {}
  void scrollViewWillBeginDragging(ScrollView&) override { log_("willBeginDragging"); }
  void scrollViewWillEndDragging(ScrollView& s, Point, Point& target) override {
    // Logged before snapping, so it is the scroll view's own target. Writing to target changes
    // where the glide ends: with snap at 100, 130 / 100 rounds to 1 and gives 100.
    log_("willEndDragging " + std::to_string(int(target.x)));
    if (snap > 0) target.x = std::round(target.x / snap) * snap;
  }
  void scrollViewDidEndDragging(ScrollView&, bool decelerate) override {
    log_(std::string("didEndDragging ") + (decelerate ? "decelerate" : "stop"));
  }
  void scrollViewDidEndDecelerating(ScrollView& s) override {
    log_("didEndDecelerating " + std::to_string(int(s.contentOffset().x)));
  }
  double snap = 0;

 private:
  sample::Log& log_;
};

TEST_F(UiTest, ScrollDragsClampSnapAndPage) {
  // A drag to the left moves the content left, so dx -130 gives offset 130. The largest offset is
  // 1000 - 300 = 700. With pages 300 wide, 180 is 0.6 of a page and goes on to 300, while 100 is a
  // third and goes back to 0.
  struct Case {
    std::string name;
    bool paging;
    double snap;
    double dx;
    int expectedOffset;
  } cases[] = {
      {"free drag", false, 0, -130, 130},
      {"past the end is clamped", false, 0, -5000, 700},
      {"delegate snaps to 100", false, 100, -130, 100},
      {"paging by more than half", true, 0, -180, 300},
      {"paging by less than half", true, 0, -100, 0},
  };
  for (auto& c : cases) {
    auto scroll = add(std::make_shared<ScrollView>(), {0, 0, 300, 300});
    scroll->setContentSize({1000, 300});
    scroll->setPagingEnabled(c.paging);
    ScrollLog delegate(log);
    delegate.snap = c.snap;
    scroll->setDelegate(&delegate);
    scroll->userDrag(c.dx, 0);
    driver.advance(kTransitionMs);
    EXPECT_EQ(int(scroll->contentOffset().x), c.expectedOffset) << c.name;
    EXPECT_FALSE(scroll->isDecelerating()) << c.name;
    scroll->removeFromSuperview();
  }
  log.lines.clear();
  auto scroll = add(std::make_shared<ScrollView>(), {0, 0, 300, 300});
  scroll->setContentSize({1000, 300});
  ScrollLog delegate(log);
  delegate.snap = 100;
  scroll->setDelegate(&delegate);
  scroll->userDrag(-130, 0);
  driver.advance(kTransitionMs);
  EXPECT_EQ(log.lines, (V{"willBeginDragging", "willEndDragging 130", "didEndDragging decelerate", "didEndDecelerating 100"}));
}

TEST_F(UiTest, AnOffsetSetDuringTheGlideStopsIt) {
  // A pull-to-refresh list ends its refresh by setting the offset while the
  // drag's glide is still under way: the set offset stands.
  auto scroll = add(std::make_shared<ScrollView>(), {0, 0, 300, 300});
  scroll->setContentSize({300, 1000});
  scroll->userDrag(0, 90);  // pulled past the top: it glides back to 0
  ASSERT_TRUE(scroll->isDecelerating());
  scroll->setContentOffset({0, 44});
  driver.advance(kTransitionMs);
  EXPECT_EQ(scroll->contentOffset().y, 44);
  EXPECT_FALSE(scroll->isDecelerating());
  // Without a set offset the glide still ends where the drag let go.
  scroll->userDrag(0, 90 + 44);
  driver.advance(kTransitionMs);
  EXPECT_EQ(scroll->contentOffset().y, 0);
}

TEST_F(UiTest, ADelegateGoneBeforeTheGlideEndsIsNotCalled) {
  // A screen that goes while its list still glides (or animates to an
  // offset) takes its delegate with it; the scroll view, kept by its timer,
  // ends the glide without it.
  auto scroll = add(std::make_shared<ScrollView>(), {0, 0, 300, 300});
  scroll->setContentSize({1000, 300});
  {
    // The inner scope ends the delegate while the glide and the animated move to 200 are under
    // way. Nothing calls setDelegate(nullptr), so the scroll view has to find out by itself that
    // the delegate is gone.
    auto delegate = std::make_unique<ScrollLog>(log);
    delegate->snap = 100;  // the drag ends in a glide to 100
    scroll->setDelegate(delegate.get());
    scroll->userDrag(-130, 0);
    ASSERT_TRUE(scroll->isDecelerating());
    scroll->setContentOffset({200, 0}, true);
  }
  log.lines.clear();
  driver.advance(kTransitionMs);
  EXPECT_FALSE(scroll->isDecelerating());
  EXPECT_TRUE(log.lines.empty()) << testing::PrintToString(log.lines);
}

// Model, data source and delegate of a table in one. It logs whether a cell was made or reused and
// which rows were selected; section 1 can be neither selected nor edited.
class ListSource : public TableViewDataSource, public TableViewDelegate {
 public:
  explicit ListSource(sample::Log& log) : log_(log) {}
  std::vector<std::vector<std::string>> sections{{"a", "b"}, {"c"}};
  int numberOfSections(TableView&) override { return int(sections.size()); }
  int numberOfRows(TableView&, int s) override { return int(sections[size_t(s)].size()); }
  std::string titleForHeader(TableView&, int s) override { return "S" + std::to_string(s); }
  std::shared_ptr<TableViewCell> cellForRow(TableView& t, IndexPath ip) override {
    // A cell comes back from the table under the name it was made with, here "row"; null means
    // none was free, and a new one is made.
    auto c = t.dequeueReusableCell("row");
    log_(c ? "reused" : "new");
    if (!c) c = std::make_shared<TableViewCell>(CellStyle::Default, "row");
    c->textLabel().setText(sections[size_t(ip.section)][size_t(ip.row)]);
    return c;
  }
  std::optional<IndexPath> willSelectRow(TableView&, IndexPath ip) override {
    if (ip.section == 1) return std::nullopt;  // not selectable
    return ip;
  }
  void didSelectRow(TableView&, IndexPath ip) override { log_("select " + std::to_string(ip.row)); }
  void didDeselectRow(TableView&, IndexPath ip) override { log_("deselect " + std::to_string(ip.row)); }
  bool canEditRow(TableView&, IndexPath ip) override { return ip.section == 0; }
  void commitEditingStyle(TableView& t, EditingStyle, IndexPath ip) override {
    // The model loses the row before the table is told, so that the counts the table asks for
    // afterwards agree with the deletion.
    sections[size_t(ip.section)].erase(sections[size_t(ip.section)].begin() + ip.row);
    t.deleteRows({ip}, true);
  }

 private:
  sample::Log& log_;
};

TEST_F(UiTest, TableSelectsEditsReusesAndRefreshes) {
  ListSource source(log);
  auto table = add(std::make_shared<TableView>(), {0, 0, 400, 600});
  table->setDataSource(&source);
  table->setTableDelegate(&source);
  driver.runPending();
  EXPECT_EQ(log.lines, (V{"new", "new", "new"}));
  // Header 28, two rows of 44 and the second header 28: the first row of section 1 starts at 144.
  EXPECT_EQ(table->rectForRow({1, 0}).minY(), 28 + 44 * 2 + 28);
  log.lines.clear();

  EXPECT_TRUE(driver.tapRow(*table, {0, 0}));
  EXPECT_TRUE(driver.tapRow(*table, {0, 1}));
  // Row 0 of section 1 is refused by willSelectRow, so nothing is logged and row 1 of section 0
  // stays selected.
  driver.tapRow(*table, {1, 0});
  EXPECT_EQ(log.lines, (V{"select 0", "deselect 0", "select 1"}));
  EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 1}));

  log.lines.clear();
  EXPECT_FALSE(table->userCommitEditing({1, 0}));
  // Deleting "a" leaves "b" and "c", and both are shown in reused cells.
  EXPECT_TRUE(table->userCommitEditing({0, 0}));
  EXPECT_EQ(table->numberOfRows(0), 1);
  EXPECT_EQ(table->cellForRow({0, 0})->textLabel().text(), "b");
  EXPECT_EQ(log.lines, (V{"reused", "reused"}));
  EXPECT_FALSE(table->indexPathForSelectedRow());  // a reload clears the selection

  auto refresh = std::make_shared<RefreshControl>();
  int refreshes = 0;
  refresh->addTarget([&](Control&) { ++refreshes; }, kEventValueChanged);
  table->setRefreshControl(refresh);
  table->userDrag(0, 30);  // not far enough
  driver.advance(kTransitionMs);
  EXPECT_EQ(refreshes, 0);
  // A full pull fires the refresh once. Nothing ends the refreshing here, so the second pull finds
  // it still on and sends no new event.
  table->userPullToRefresh();
  driver.advance(kTransitionMs);
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(refresh->isRefreshing());
  table->userPullToRefresh();  // already refreshing
  driver.advance(kTransitionMs);
  EXPECT_EQ(refreshes, 1);
}

// A list whose section 0 can carry a note beneath it. Height and view go by the same condition, so
// the 26 points are reserved exactly while there is a note to show.
class FooterSource : public ListSource {
 public:
  using ListSource::ListSource;
  std::string note;  // shown under section 0 while set
  double heightForFooter(TableView& t, int s) override {
    return s == 0 && !note.empty() ? 26 : TableViewDelegate::heightForFooter(t, s);
  }
  std::shared_ptr<View> viewForFooter(TableView&, int s) override {
    if (s != 0 || note.empty()) return nullptr;
    auto l = std::make_shared<Label>();
    l->setText(note);
    return l;
  }
};

TEST_F(UiTest, TableFooterViewsSitUnderTheirSectionAndGoWithAReload) {
  FooterSource source(log);
  source.note = "40 seconds left";
  auto table = add(std::make_shared<TableView>(TableViewStyle::Grouped), {0, 0, 400, 600});
  table->setDataSource(&source);
  table->setTableDelegate(&source);
  driver.runPending();
  View* footer = table->footerViewForSection(0);
  ASSERT_TRUE(footer);
  EXPECT_EQ(footer->frame(), (Rect{0, table->rectForRow({0, 1}).maxY(), 400, 26}));
  EXPECT_EQ(table->rectForHeader(1).minY(), footer->frame().maxY());
  EXPECT_EQ(driver.findByLabel("40 seconds left"), footer);
  EXPECT_FALSE(table->footerViewForSection(1));
  // The weak reference tells whether the table still holds the footer. The plain pointer must not
  // be used after the reload, which frees the view.
  std::weak_ptr<View> shown = footer->shared_from_this();
  source.note.clear();
  table->reloadData();
  EXPECT_FALSE(table->footerViewForSection(0));
  EXPECT_FALSE(driver.findByLabel("40 seconds left"));
  EXPECT_TRUE(shown.expired());  // the table let go of it
  // The source goes before the window lays the table out again.
  table->setDataSource(nullptr);
  table->setTableDelegate(nullptr);
}

// A plain grid that makes a new cell for each request, records the rows selected and refuses row
// 3.
class Grid : public CollectionViewDataSource, public CollectionViewDelegate {
 public:
  int count = 7;
  int numberOfItems(CollectionView&, int) override { return count; }
  std::shared_ptr<CollectionViewCell> cellForItem(CollectionView&, IndexPath) override {
    return std::make_shared<CollectionViewCell>();
  }
  std::vector<int> selected;
  void didSelectItem(CollectionView&, IndexPath ip) override { selected.push_back(ip.row); }
  bool shouldSelectItem(CollectionView&, IndexPath ip) override { return ip.row != 3; }
};

TEST_F(UiTest, CollectionFlowLayoutWrapsAndScrolls) {
  struct Case {
    ScrollDirection direction;
    IndexPath item;
    Rect frame;
    Size content;
  } cases[] = {
      // 300 wide, inset 10, items 80 with 10 between: three per line.
      {ScrollDirection::Vertical, {0, 0}, {10, 10, 80, 80}, {300, 10 + 3 * 80 + 2 * 10 + 10}},
      {ScrollDirection::Vertical, {0, 4}, {100, 100, 80, 80}, {300, 280}},
      {ScrollDirection::Horizontal, {0, 4}, {100, 100, 80, 80}, {280, 300}},
  };
  // Across, 10 + 3 * 80 + 2 * 10 + 10 = 280 fits into 300. Item 4 is then the second on the second
  // line, at 10 + 80 + 10 = 100 both ways. Scrolling sideways fills columns from the top instead,
  // which gives item 4 the same frame and swaps the content's sides. The spacing of 10 is not set
  // here, so it is the layout's default.
  for (auto& c : cases) {
    Grid grid;
    FlowLayout layout;
    layout.itemSize = {80, 80};
    layout.sectionInset = {10, 10, 10, 10};
    layout.scrollDirection = c.direction;
    auto cv = add(std::make_shared<CollectionView>(layout), {0, 0, 300, 300});
    cv->setDataSource(&grid);
    cv->setCollectionDelegate(&grid);
    cv->reloadData();
    EXPECT_EQ(cv->frameForItem(c.item), c.frame);
    EXPECT_EQ(cv->contentSize(), c.content);
    cv->removeFromSuperview();
  }
  Grid grid;
  grid.count = 30;
  FlowLayout layout;
  layout.itemSize = {80, 80};
  auto cv = add(std::make_shared<CollectionView>(layout), {0, 0, 300, 300});
  cv->setDataSource(&grid);
  cv->setCollectionDelegate(&grid);
  cv->reloadData();
  // The tap goes through the cell to the delegate and selects row 1; row 3 is refused by
  // shouldSelectItem, so 1 is the sole entry at the end.
  EXPECT_TRUE(driver.tap(cv->cellForItem({0, 1})));
  EXPECT_FALSE(cv->userSelectItem({0, 3}));
  cv->scrollToItem({0, 29}, ScrollPosition::Bottom, false);
  EXPECT_EQ(cv->contentOffset().y, cv->maxContentOffset().y);
  EXPECT_EQ(grid.selected, std::vector<int>{1});
}

// Items on a diagonal, 50 apart; counts its preparations and the bounds
// it was asked about.
class DiagonalLayout : public CollectionViewLayout {
 public:
  int prepared = 0;
  bool invalidateOnScroll = true;
  std::vector<Rect> asked;
  void prepareLayout() override { ++prepared; }
  Size collectionViewContentSize() override { return {50.0 * items(), 50.0 * items()}; }
  // The rectangle is ignored and all items are returned. An entry holds path, centre and size:
  // item 3 has its centre at 25 + 150 = 175, so with 40 points a side it covers 155 to 195.
  std::vector<CollectionViewLayoutAttributes> layoutAttributesForElementsInRect(const Rect&) override {
    std::vector<CollectionViewLayoutAttributes> out;
    for (int i = 0; i < items(); ++i) out.push_back({{0, i}, {25.0 + 50 * i, 25.0 + 50 * i}, {40, 40}});
    return out;
  }
  bool shouldInvalidateLayoutForBoundsChange(const Rect& b) override {
    // The bounds are kept so the test can see what was asked about; the answer decides whether
    // prepareLayout runs again.
    asked.push_back(b);
    return invalidateOnScroll;
  }

 private:
  // Goes through the collection view to its data source, so both must be set before the layout is
  // asked for sizes or places.
  int items() { return collectionView()->dataSource()->numberOfItems(*collectionView(), 0); }
};

TEST_F(UiTest, CollectionLayoutObjectPlacesCellsAndHearsOfScrolls) {
  for (bool invalidate : {true, false}) {
    SCOPED_TRACE(invalidate);
    Grid grid;
    auto layout = std::make_shared<DiagonalLayout>();
    layout->invalidateOnScroll = invalidate;
    auto cv = add(std::make_shared<CollectionView>(layout), {0, 0, 300, 300});
    EXPECT_EQ(cv->collectionViewLayout(), layout.get());
    EXPECT_EQ(layout->collectionView(), cv.get());
    auto background = std::make_shared<View>();
    cv->setBackgroundView(background);
    cv->setDataSource(&grid);
    cv->reloadData();
    window.layoutPass();
    int prepared = layout->prepared;
    EXPECT_GT(prepared, 0);
    EXPECT_EQ(cv->frameForItem({0, 3}), (Rect{155, 155, 40, 40}));
    EXPECT_EQ(cv->contentSize(), (Size{350, 350}));
    EXPECT_EQ(cv->subviews().front().get(), background.get()) << "behind every cell";
    // The content is 7 * 50 = 350 high, so 50 would be the furthest scroll, but an offset set by
    // code is taken as it is and the bounds start at 100.
    cv->setContentOffset({0, 100});
    EXPECT_EQ(layout->asked, std::vector<Rect>{(Rect{0, 100, 300, 300})});
    EXPECT_EQ(background->frame(), (Rect{0, 100, 300, 300})) << "the background stays in view";
    window.layoutPass();
    EXPECT_EQ(layout->prepared, prepared + (invalidate ? 1 : 0));
    // (100, 40) in the window is (100, 140) in the content. Item 1 covers 55 to 95 and item 2
    // covers 105 to 145, so x 100 falls in the gap between them and the touch meets the
    // background.
    EXPECT_EQ(window.hitTest({100, 40}), background.get()) << "a touch off the cells";
    cv->removeFromSuperview();
  }
}

TEST_F(UiTest, RecognisersMayWaitForEveryOtherAndKeepTouchesBeganFromTheView) {
  // Recognised the moment a touch begins, after any other has failed.
  struct AtOnce : GestureRecognizer {
    using GestureRecognizer::GestureRecognizer;
    bool shouldRequireFailureOf(GestureRecognizer&) override { return true; }
    void began(const Touch&) override { setState(GestureState::Ended); }
  };
  struct Area : View {
    sample::Log* log = nullptr;
    void touchesBegan(const std::vector<Touch>&) override { (*log)("view began"); }
    void touchesEnded(const std::vector<Touch>&) override {}
    void touchesCancelled(const std::vector<Touch>&) override {}
  };
  // atBegin is the log right after the touch comes down, afterWindow once the time for a second
  // tap has passed. With the delay the view misses a touch the recogniser takes at once; but when
  // the recogniser has to wait for the double tap, the view gets the touch in the meantime.
  struct Case {
    const char* name;
    bool delays, withDoubleTap;
    V atBegin, afterWindow;
  } cases[] = {
      {"alone it takes the touch at once", true, false, {"at once"}, {"at once"}},
      {"without the delay the view sees the touch too", false, false, {"at once", "view began"},
       {"at once", "view began"}},
      {"it waits for a double tap to fail", true, true, {"view began"}, {"view began", "at once"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    sample::Log seen;
    auto area = add(std::make_shared<Area>(), {0, 0, 400, 400});
    area->log = &seen;
    auto atOnce = std::make_shared<AtOnce>([&](GestureRecognizer&) { seen("at once"); });
    atOnce->delaysTouchesBegan = c.delays;
    area->addGestureRecognizer(atOnce);
    std::shared_ptr<TapGestureRecognizer> twice;
    if (c.withDoubleTap) {
      twice = std::make_shared<TapGestureRecognizer>();
      twice->numberOfTapsRequired = 2;
      area->addGestureRecognizer(twice);
    }
    window.sendTouches({{1, {100, 100}, TouchPhase::Began}});
    EXPECT_EQ(seen.lines, c.atBegin);
    window.sendTouches({{1, {100, 100}, TouchPhase::Ended}});
    driver.advance(TapGestureRecognizer::kMultiTapWindowMs + 10);
    EXPECT_EQ(seen.lines, c.afterWindow);
    // twice is null in the cases without a double tap, and then the answer must be false.
    EXPECT_EQ(atOnce->requiresFailureOf(twice.get()), c.withDoubleTap);
    area->removeFromSuperview();
  }
}

TEST_F(UiTest, ModalsPopoversTabsAndSheets) {
  auto modal = std::make_shared<sample::LoggingController>("modal", log);
  modal->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
  bool presented = false;
  // Animated: loading and will-appear come within the call, did-appear and the completion after
  // the transition.
  root->presentViewController(modal, true, [&] { presented = true; });
  EXPECT_EQ(log.lines, (V{"modal.viewDidLoad", "modal.viewWillAppear"}));
  driver.advance(kTransitionMs);
  EXPECT_TRUE(presented);
  EXPECT_EQ(window.topViewController(), modal.get());
  // 540 by 620 in the middle of the window: (1024 - 540) / 2 = 242 and (768 - 620) / 2 = 74.
  EXPECT_EQ(modal->view().frame(), (Rect{242, 74, 540, 620}));
  modal->dismissViewController(false);
  EXPECT_EQ(log.lines, (V{"modal.viewDidLoad", "modal.viewWillAppear", "modal.viewDidAppear", "modal.viewWillDisappear",
                          "modal.viewDidDisappear"}));
  EXPECT_EQ(root->presentedViewController(), nullptr);

  // A popover: a tap outside asks, dismisses and tells; by code it tells nothing.
  struct PopLog : PopoverControllerDelegate {
    sample::Log* log;
    bool allow = false;
    // Logs the question and answers with allow, so one delegate can first refuse and then agree.
    bool popoverControllerShouldDismiss(PopoverController&) override { return (*log)("shouldDismiss"), allow; }
    void popoverControllerDidDismiss(PopoverController&) override { (*log)("didDismiss"); }
  } popLog;
  popLog.log = &log;
  log.lines.clear();
  auto content = std::make_shared<sample::LoggingController>("pop", log);
  content->setPreferredContentSize({200, 100});
  PopoverController pop(content);
  pop.setDelegate(&popLog);
  pop.presentFromRect({500, 10, 20, 20}, &root->view(), kArrowUp, false);
  // The popover centres under its anchor: the rectangle's middle is at 510, and less half of 200
  // that gives 410. Its lower edge is at 30, and the content starts 10 further down.
  EXPECT_EQ(content->view().frame(), (Rect{410, 40, 200, 100}));
  driver.tapAt({900, 600});  // outside, refused
  EXPECT_TRUE(pop.isPopoverVisible());
  driver.tapAt({500, 80});  // inside the content: not a dismissal
  popLog.allow = true;
  driver.tapAt({900, 600});
  EXPECT_FALSE(pop.isPopoverVisible());
  // Two questions for three taps, as the tap inside asked nothing. did-dismiss comes last, after
  // the content has gone.
  EXPECT_EQ(log.lines, (V{"pop.viewDidLoad", "pop.viewWillAppear", "pop.viewDidAppear", "shouldDismiss", "shouldDismiss",
                          "pop.viewWillDisappear", "pop.viewDidDisappear", "didDismiss"}));

  // Tabs.
  auto tabs = std::make_shared<TabBarController>();
  auto one = std::make_shared<sample::LoggingController>("one", log);
  auto two = std::make_shared<sample::LoggingController>("two", log);
  one->setTitle("One"), two->setTitle("Two");
  log.lines.clear();
  window.setRootViewController(tabs);
  tabs->setViewControllers({one, two});
  EXPECT_EQ(log.lines, (V{"one.viewDidLoad", "one.viewWillAppear", "one.viewDidAppear"}));
  log.lines.clear();
  // Two tabs share the width of 1024, so the middle of the second is at 768; 20 above the bottom
  // edge is within the bar.
  driver.tapAt({768, 768 - 20});
  EXPECT_EQ(tabs->selectedViewController(), two.get());
  // The old tab hears that it will go before the new one loads, and the new one loads its view
  // only now, when it is first shown.
  EXPECT_EQ(log.lines, (V{"one.viewWillDisappear", "two.viewDidLoad", "two.viewWillAppear", "one.viewDidDisappear",
                          "two.viewDidAppear"}));

  // An action sheet on a tablet: a tap outside is the cancel button.
  struct SheetLog : ActionSheetDelegate {
    sample::Log* log;
    void clickedButtonAtIndex(ActionSheet&, int i) override { (*log)("sheet clicked " + std::to_string(i)); }
    void didDismissWithButtonIndex(ActionSheet&, int i) override { (*log)("sheet dismissed " + std::to_string(i)); }
  } sheetLog;
  sheetLog.log = &log;
  log.lines.clear();
  ActionSheet sheet("Store", &sheetLog, "Cancel", "Delete", {"Edit"});
  // Buttons are numbered destructive, others, cancel: Delete 0, Edit 1, Cancel 2.
  EXPECT_EQ(sheet.destructiveButtonIndex(), 0);
  EXPECT_EQ(sheet.cancelButtonIndex(), 2);
  sheet.showFromRect({100, 100, 10, 10}, &tabs->view(), true);
  EXPECT_EQ(driver.visibleActionSheet(), &sheet);
  EXPECT_FALSE(driver.chooseActionSheetButton("Missing"));
  sheet.tapOutside();
  sheet.showInView(&tabs->view());
  EXPECT_TRUE(driver.chooseActionSheetButton("Edit"));
  EXPECT_EQ(log.lines, (V{"sheet clicked 2", "sheet dismissed 2", "sheet clicked 1", "sheet dismissed 1"}));
}

// A full-screen modal dismissed before its presentation's transition ended:
// the screen under it comes back and never hears that it went (a session
// screen that hears it ends its session).
TEST_F(UiTest, AModalDismissedWhileItsPresentationRunsLeavesThePresenterShown) {
  auto under = std::make_shared<sample::LoggingController>("under", log);
  window.setRootViewController(under);
  auto modal = std::make_shared<sample::LoggingController>("modal", log);
  modal->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
  log.lines.clear();
  under->presentViewController(modal, true);
  // The presentation is still animating here: will-disappear has gone to the screen below but
  // did-disappear has not, and the dismissal has to keep it from being sent at all.
  modal->dismissViewController(false);
  driver.advance(kTransitionMs);
  EXPECT_EQ(log.lines, (V{"modal.viewDidLoad", "under.viewWillDisappear", "modal.viewWillAppear",
                          "modal.viewWillDisappear", "under.viewWillAppear", "modal.viewDidDisappear",
                          "under.viewDidAppear"}));
  EXPECT_TRUE(under->isAppeared());
  EXPECT_EQ(under->presentedViewController(), nullptr);
}

// Logs a web view's navigation and refuses addresses that start with blocked:.
class WebLog : public WebViewDelegate {
 public:
  explicit WebLog(sample::Log& log) : log_(log) {}
  bool shouldStartLoadWithRequest(WebView&, const WebRequest& r, NavigationType) override {
    log_("should " + r.url);
    return r.url.rfind("blocked:", 0) != 0;
  }
  void webViewDidStartLoad(WebView& w) override { log_("start " + w.url()); }
  void webViewDidFinishLoad(WebView& w) override { log_("finish " + w.url()); }
  void didFailLoadWithError(WebView&, const base::Error& e) override { log_("fail " + std::to_string(e.code)); }

 private:
  sample::Log& log_;
};

TEST_F(UiTest, WebViewRecordsNavigation) {
  WebLog webLog(log);
  auto web = add(std::make_shared<WebView>(), {0, 0, 400, 400});
  web->setDelegate(&webLog);
  EXPECT_TRUE(web->loadRequest({"https://store.example/"}));
  web->finishLoad();
  EXPECT_FALSE(web->clickLink("blocked:thing"));
  EXPECT_TRUE(web->clickLink("https://store.example/apps"));
  // Stopping a load that has not finished reports it as failed with -999. goBack then asks the
  // delegate as a new load does, and as finishLoad is not called again the log ends with a start.
  web->stopLoading();
  EXPECT_TRUE(web->goBack());
  EXPECT_EQ(web->url(), "https://store.example/");
  EXPECT_TRUE(web->canGoForward());
  EXPECT_EQ(web->evaluateScript("document.title"), "");
  EXPECT_EQ(web->scripts(), V{"document.title"});
  EXPECT_EQ(log.lines, (V{"should https://store.example/", "start https://store.example/", "finish https://store.example/",
                          "should blocked:thing", "should https://store.example/apps",
                          "start https://store.example/apps", "fail -999", "should https://store.example/",
                          "start https://store.example/"}));
}

}  // namespace

namespace rotation {

// A container that records the rotation calls it and its child receive.
class Recorder : public ViewController {
 public:
  Recorder(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  bool refuse = false;
  using ViewController::addChild;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override { return !refuse; }
  void willRotateToInterfaceOrientation(platform::InterfaceOrientation, double d) override {
    log_.push_back(name_ + " will " + std::to_string(int(d * 1000)));
  }
  void willAnimateRotationToInterfaceOrientation(platform::InterfaceOrientation, double) override {
    // Notes the window's width and whether an animation block is open at the moment of the call,
    // which shows if the window has turned already and if changes made here would be animated.
    log_.push_back(name_ + " animate " + std::to_string(int(view().window() ? view().window()->frame().size.width : 0)) +
                   (Animator::inAnimationBlock() ? " in block" : ""));
  }
  void didRotateFromInterfaceOrientation(platform::InterfaceOrientation from) override {
    log_.push_back(name_ + " did from " + std::to_string(int(from)));
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

}  // namespace rotation

TEST(WindowRotation, TellsTheControllersAndTurnsTheWindowOnTheClock) {
  platform::ManualClock clock;
  platform::setClock(&clock);
  auto& env = platform::DeviceEnvironment::current();
  // The environment is shared beyond this test, so the starting orientation is set here, and the
  // test leaves it at landscape right when it ends.
  env.setStatusBarOrientation(platform::InterfaceOrientation::LandscapeRight);
  std::vector<std::string> log;
  {
    // The inner scope ends the window and the driver before the clock is taken away.
    Window window{{1024, 768}};
    TestDriver driver{window, &clock};
    auto root = std::make_shared<rotation::Recorder>("root", log);
    auto child = std::make_shared<rotation::Recorder>("child", log);
    root->addChild(child);
    root->view().addSubview(child->viewPtr());
    window.setRootViewController(root);
    window.makeKeyAndVisible();

    EXPECT_TRUE(window.setOrientation(platform::InterfaceOrientation::Portrait));
    EXPECT_EQ(env.statusBarOrientation(), platform::InterfaceOrientation::Portrait);
    EXPECT_EQ(window.frame().size, (Size{768, 1024}));
    EXPECT_EQ(root->view().frame().size, (Size{768, 1024}));
    // Parent before child at each stage. 400 is the duration in ms, and the width of 768 at the
    // animate step shows that the window has its new size by then, with the did-rotate calls still
    // to come.
    EXPECT_EQ(log, (V{"root will 400", "child will 400", "root animate 768 in block", "child animate 768 in block"}));
    // Ten ms before the end and then ten past it: the did-rotate calls come with the end and not
    // earlier.
    driver.advance(kRotationMs - 10);
    EXPECT_EQ(log.size(), 4u);
    driver.advance(20);
    EXPECT_EQ(log, (V{"root will 400", "child will 400", "root animate 768 in block", "child animate 768 in block",
                      "root did from 3", "child did from 3"}));

    // Same orientation: nothing; a refusal: nothing turns.
    log.clear();
    // Turning to the present orientation succeeds without a call to either controller's logging
    // methods, while a refusal returns false and leaves the status bar as it was.
    EXPECT_TRUE(window.setOrientation(platform::InterfaceOrientation::Portrait));
    root->refuse = true;
    EXPECT_FALSE(window.setOrientation(platform::InterfaceOrientation::LandscapeLeft));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(env.statusBarOrientation(), platform::InterfaceOrientation::Portrait);

    // Without animation everything happens at once, outside any block.
    root->refuse = false;
    EXPECT_TRUE(window.setOrientation(platform::InterfaceOrientation::LandscapeLeft, false));
    EXPECT_EQ(window.frame().size, (Size{1024, 768}));
    EXPECT_EQ(log, (V{"root will 0", "child will 0", "root animate 1024", "child animate 1024", "root did from 0",
                      "child did from 0"}));
    driver.runPending();
  }
  env.setStatusBarOrientation(platform::InterfaceOrientation::LandscapeRight);
  platform::setClock(nullptr);
}

TEST(TurnedView, FrameIsTheTurnedBoxAndTheSnapshotDrawsItTurned) {
  View root(Rect{0, 0, 40, 40});
  root.setBackgroundColor(Color::white());
  auto v = std::make_shared<View>(Rect{10, 15, 20, 10});
  v->setBackgroundColor(Color::black());
  auto mark = std::make_shared<View>(Rect{0, 0, 4, 4});  // the upright top-left corner
  mark->setBackgroundColor(Color::red());
  v->addSubview(mark);
  root.addSubview(v);
  v->setRotation(4.712389);  // three quarter turns clockwise
  EXPECT_EQ(v->quarterTurns(), 3);
  // The view turns about its centre (20, 20): 20 by 10 becomes 10 by 20, starting at (15, 10). The
  // bounds keep the upright size, as subviews are still placed in upright coordinates.
  EXPECT_EQ(v->frame(), (Rect{15, 10, 10, 20}));
  EXPECT_EQ(v->bounds().size, (Size{20, 10}));
  platform::Image img = renderSnapshot(root);
  auto at = [&](int x, int y) {
    const uint8_t* p = img.pixel(x, y);
    return Color{p[0], p[1], p[2], p[3]};
  };
  // A counter-clockwise quarter turn puts the upright top left at the bottom left.
  EXPECT_EQ(at(16, 28), Color::red());
  // The red mark, 4 by 4 at the upright top left, now covers x 15 to 19 and y 26 to 30. The turned
  // box's top left is the upright top right, which is plain black.
  EXPECT_EQ(at(16, 11), Color::black());
  EXPECT_EQ(at(5, 5), Color::white());
  v->setRotation(0);
  EXPECT_EQ(v->frame(), (Rect{10, 15, 20, 10}));
}

// A view that leaves on its own touch-down (a panel's close button): the
// window holds the touch's view weakly, so the end of the touch reaches
// nothing, and an owner that keeps the view keeps getting its touches.
TEST_F(UiTest, AViewFreedByItsTouchDownGetsNoMoreOfTheTouch) {
  struct Closer : View {
    std::function<void()> onBegan;
    int ended = 0;
    void touchesBegan(const std::vector<Touch>&) override {
      if (onBegan) onBegan();
    }
    void touchesEnded(const std::vector<Touch>&) override { ++ended; }
  };
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    auto closer = add(std::make_shared<Closer>(), {0, 0, 100, 100});
    std::weak_ptr<Closer> weak = closer;
    std::shared_ptr<Closer> kept = keep ? closer : nullptr;
    // The lambda holds the weak pointer and not the view: a shared one would make the view own
    // itself and keep it from being freed.
    closer->onBegan = [&weak] {
      if (auto c = weak.lock()) c->removeFromSuperview();
    };
    // Gives up the test's own reference, so the superview is the last owner unless kept holds the
    // view.
    closer.reset();
    window.sendTouches({{1, {50, 50}, TouchPhase::Began}});
    EXPECT_EQ(weak.expired(), !keep);
    window.sendTouches({{1, {50, 50}, TouchPhase::Ended}});
    if (keep) { EXPECT_EQ(kept->ended, 1); }
  }
}

TEST_F(UiTest, ANavigationBarWhoseHolderMovedDrawsAndTakesTapsWhereItIs) {
  auto screen = std::make_shared<ViewController>();
  int taps = 0;
  screen->navigationItem().setLeftBarButtonItem(
      std::make_shared<BarButtonItem>(BarButtonSystemItem::Done, [&](BarButtonItem&) { ++taps; }));
  auto nav = std::make_shared<NavigationController>(screen);
  auto holder = add(std::make_shared<View>(), {0, 0, 400, 600});
  nav->view().setFrame({0, 0, 400, 600});
  holder->addSubview(nav->viewPtr());
  nav->layoutContent();
  Rect was = screen->navigationItem().leftBarButtonItems[0]->frameInWindow();
  // The holder slides out as a side panel does; nothing lays the bar out.
  holder->setFrame({-300, 0, 400, 600});
  // Where the item was, the bar's plain background: no tinted title left.
  auto tinted = [&](Rect r) {
    platform::Image shot = renderSnapshot(window);
    int n = 0;
    for (int y = int(r.minY()); y < int(r.maxY()); ++y)
      for (int x = std::max(0, int(r.minX())); x < int(r.maxX()); ++x) {
        const uint8_t* p = shot.pixel(x, y);
        // Counts pixels strong in blue and weak in red, which the title has and the bar's
        // background has not.
        n += p[2] > 180 && p[0] < 120;
      }
    return n;
  };
  holder->setFrame({0, 0, 400, 600});
  ASSERT_GT(tinted(was), 0) << "the title is drawn where the item is";
  holder->setFrame({-300, 0, 400, 600});
  EXPECT_EQ(tinted(was), 0);
  driver.tapAt({was.midX(), was.midY()});
  EXPECT_EQ(taps, 0) << "the item is no longer there";
  holder->setFrame({-10, 0, 400, 600});
  // The item moved left by 10 with its holder, so the tap does too.
  driver.tapAt({was.midX() - 10, was.midY()});
  EXPECT_EQ(taps, 1);
}

namespace {

// A screen that closes the popover it holds when it goes, as the launch
// pad does when the application ends with its settings popover up.
class PopoverHolder : public platform::ui::ViewController {
 public:
  std::shared_ptr<platform::ui::PopoverController> popover;
  ~PopoverHolder() override {
    if (popover) popover->dismiss(false);
  }
};

TEST(WindowEnd, AScreenClosingItsPopoverAsTheWindowGoesFindsTheWindowWhole) {
  using namespace platform::ui;
  auto window = std::make_unique<Window>(Size{1024, 768});
  auto holder = std::make_shared<PopoverHolder>();
  window->setRootViewController(holder);
  window->makeKeyAndVisible();
  auto content = std::make_shared<ViewController>();
  content->setPreferredContentSize({200, 100});
  holder->popover = std::make_shared<PopoverController>(content);
  holder->popover->presentFromRect({500, 10, 20, 20}, &holder->view(), kArrowUp, false);
  ASSERT_EQ(window->popovers().size(), 1u);
  std::weak_ptr<PopoverHolder> gone = holder;
  // Once this reference goes, the window is what keeps the holder alive, so the next line destroys
  // the holder from within the window's own destruction, and its destructor dismisses the popover
  // there.
  holder.reset();
  window.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_FALSE(content->view().superview());
}

}  // namespace
