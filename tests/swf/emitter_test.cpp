// Code built through the emitter: every case is built, written and compared
// with bytes known to be right (cut from movies made by Flash itself, or worked
// out by hand), then read back, where the reader must find the same actions
// and branch targets and write the same bytes. Then push merging, versions and
// misuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "swf/actions.h"
#include "swf/emitter.h"
#include "swf/registry.h"
#include "swf/xml.h"
#include "tests/swf/tag_bytes.h"

using namespace quorral;
using namespace quorral::testing;

namespace {

using Build = std::function<void(TSWFActionEmitter&)>;

// The block as a DoAction body: the actions and the End byte.
Bytes Write(TSWFActionList& list) {
  // Passing true adds the 00 End byte that closes every expected hex string below.
  Bytes out;
  TBitsEngine w(out);
  WriteActionBlock(w, list, true);
  return out;
}

// Action names without the markers, each branch followed by the index of the
// action it lands on, so built and read lists compare whatever their markers.
std::string Skeleton(TSWFActionList& list) {
  // Maps each marker to the number of real actions before it, which is the index of the action it
  // falls on, or the count itself for a marker at the end. For example, Jump, Play, Stop, marker,
  // NextFrame gives "Jump->3 Play Stop NextFrame ".
  std::unordered_map<const TSWFOffsetMarker*, size_t> at;
  size_t n = 0;
  for (auto& a : list.Items) {
    // 0xFF is the code markers carry; they take no index.
    if (a->ActionCode == 0xFF) at[static_cast<TSWFOffsetMarker*>(a.get())] = n;
    else ++n;
  }
  std::string s;
  for (auto& a : list.Items) {
    if (a->ActionCode == 0xFF) continue;
    s += ActionName(a->ActionCode);
    // Branches with no marker set are left out, and a marker not in this list prints as ->?.
    a->VisitBranches([&](TBranchRef& r) {
      if (!r.Marker) return;
      auto it = at.find(r.Marker);
      s += it == at.end() ? "->?" : "->" + std::to_string(it->second);
    });
    s += " ";
  }
  return s;
}

// In hex, blanks only group the records.
struct Case {
  const char* name;
  Build build;
  const char* hex;  // DoAction body
};

// Bytes from the open-flash-db AVM1 samples, compiled by Flash CS6 (the sample
// name in each case); the rest worked out by hand from the record layouts.
const Case kCases[] = {
    {"branches/loop-while: backward Jump and forward If",
     [](TSWFActionEmitter& e) {
       // Pool indexes: i is 0, "before while" is 1, and so on. PushConstant pushes the index, not
       // the string.
       e.ConstantPool({"i", "before while", "in while", "after while"});
       e.PushConstant(0);
       // Type 6 is a double. It merges with the PushConstant(0) before it into one Push of 11
       // bytes (960b00).
       e.Push({0.0}, {6});
       e.SetVariable();
       e.PushConstant(1);
       e.Trace();
       // A marker placed now, ahead of the code it labels, as the target of a later backward Jump.
       auto* head = e.SetMarker(nullptr, true);
       e.PushConstant(0);
       e.GetVariable();
       // Type 7 is a 32-bit integer, written 07 02000000.
       e.Push({int32_t(2)}, {7});
       e.Less2();
       e.Not();
       auto* done = e.NewMarker();
       // If is written 9d 0200 1500, 21 bytes forward. That covers everything up to and including
       // the Jump and lands on PushConstant(3).
       e.If(done);
       e.PushConstant(2);
       e.Trace();
       // Two indexes in one call become one Push with two constant values.
       e.PushConstant({0, 0});
       e.GetVariable();
       e.Increment();
       e.SetVariable();
       // The offset is ffd6, -42: from the end of the Jump back to head over 42 bytes.
       e.Jump(head);
       // Here false places the forward target; its position is fixed only now, after the If that
       // refers to it.
       e.SetMarker(done, false);
       e.PushConstant(3);
       e.Trace();
     },
     "882600040069006265666f7265207768696c6500696e207768696c65006166746572207768696c6500960b000800060000000000000000"
     "1d96020008012696020008001c960500070200000048129d02001500960200080226960400080008001c501d990200d6ff9602000803"
     "2600"},
    {"with/with-shadow: With block inside a function body",
     [](TSWFActionEmitter& e) {
       e.ConstantPool({"x", "o", "start", "shadow", "inner", "outer", "f", "no-shadow", "end"});
       // Writes the name, a count of 2 and the parameter names. The code size 0x19 (25) runs to
       // End.Marker.
       auto* f = e.DefineFunction("f", {"x", "o"});
       f->End.Marker = e.NewMarker();
       e.PushConstant(0);
       e.GetVariable();
       e.Trace();
       e.PushConstant(1);
       e.GetVariable();
       // With's block size 7 covers PushConstant(0), GetVariable and Trace up to its marker.
       auto* w = e.With();
       w->End.Marker = e.NewMarker();
       e.PushConstant(0);
       e.GetVariable();
       e.Trace();
       // The With marker is placed before the function's marker at the same spot, so both blocks
       // end together and the With stays inside the body.
       e.SetMarker(w->End.Marker, false);
       e.SetMarker(f->End.Marker, false);
       e.PushConstant(2);
       e.Trace();
       e.PushConstant(3);
       e.Trace();
       // PushConstant({0, 4}) and PushInt(1) merge into one Push of 9 bytes.
       e.PushConstant({0, 4});
       e.PushInt(1);
       e.InitObject();
       e.PushConstant(5);
       e.PushInt(2);
       e.PushConstant(6);
       e.CallFunction();
       e.Pop();
       e.PushConstant(7);
       e.Trace();
       e.PushDouble(0);
       e.InitObject();
       e.PushConstant(5);
       e.PushInt(2);
       e.PushConstant(6);
       e.CallFunction();
       e.Pop();
       e.PushConstant(8);
       e.Trace();
     },
     "882f00090078006f00737461727400736861646f7700696e6e6572006f757465720066006e6f2d736861646f7700656e64009b0a0066"
     "00020078006f00190096020008001c2696020008011c940200070096020008001c2696020008022696020008032696090008000804"
     "0701000000439609000805070200000008063d17960200080726960900060000000000000000439609000805070200000008063d17"
     "96020008082600"},
    {"try/try-catch-finally-ok: Try with catch and finally, a Jump to the finally block",
     [](TSWFActionEmitter& e) {
       auto* f = e.DefineFunction("f", {});
       f->End.Marker = e.NewMarker();
       e.PushString("ok");
       e.Trace();
       e.SetMarker(f->End.Marker, false);
       e.PushString("start");
       e.Trace();
       auto* t = e.Try();
       // Flags 3 sets catch and finally, with the catch variable by name. The header gives sizes
       // 0x22, 0x14 and 0x10 for the try, catch and finally blocks, each measured from the end of
       // the one before.
       t->Flags = 3;
       t->CatchName = "e";
       t->TryEnd.Marker = e.NewMarker();
       t->CatchEnd.Marker = e.NewMarker();
       t->FinallyEnd.Marker = e.NewMarker();
       // Zero arguments as a double (type 6), then the name f as a string (type 0), in one Push.
       e.Push({0.0, std::string("f")}, {6, 0});
       e.CallFunction();
       e.Pop();
       e.PushString("in-try");
       e.Trace();
       // The Jump skips the catch block: its offset 0x14 is the catch's 20 bytes.
       e.Jump(t->CatchEnd.Marker);
       e.SetMarker(t->TryEnd.Marker, false);
       e.PushString("in-err");
       e.Trace();
       e.PushString("e");
       e.GetVariable();
       e.Trace();
       e.SetMarker(t->CatchEnd.Marker, false);
       e.PushString("in-finally");
       e.Trace();
       e.SetMarker(t->FinallyEnd.Marker, false);
       e.PushString("end");
       e.Trace();
     },
     "9b0600660000000800960400006f6b002696070000737461727400268f0900032200140010006500960c0006000000000000000000"
     "66003d1796080000696e2d7472790026990200140096080000696e2d65727200269603000065001c26960c0000696e2d66696e616c"
     "6c79002696050000656e64002600"},
    {"functions/joined-object: DefineFunction2 nested in DefineFunction",
     [](TSWFActionEmitter& e) {
       e.ConstantPool({"B", "b1", "A", "b2", "b3", "b4"});
       auto square = [&](const char* name) {
         // Parameter x sits in register 1 of two registers. The 9-byte body pushes register 1
         // twice and returns the product.
         auto* g = e.DefineFunction2(name, std::vector<TFunctionParam>{{1, "x"}}, 2);
         g->Flags = 0x2A;  // suppress super, arguments and this
         g->End.Marker = e.NewMarker();
         e.PushRegister(1);
         e.PushRegister(1);
         e.Multiply();
         e.Return();
         e.SetMarker(g->End.Marker, false);
       };
       // A's body size 0x1f (31) counts B's whole 15-byte record, B's 9-byte body and the 7 bytes
       // after it.
       auto* a = e.DefineFunction("A", {});
       a->End.Marker = e.NewMarker();
       square("B");
       e.PushConstant(0);
       e.GetVariable();
       e.Return();
       e.SetMarker(a->End.Marker, false);
       square("b3");
       square("b4");
       // Pool index, 0 arguments and the name A merge into one 13-byte Push before CallFunction
       // and DefineLocal.
       for (uint16_t var : {1, 3}) {
         e.PushConstant(var);
         e.PushDouble(0);
         e.PushConstant(2);
         e.CallFunction();
         e.DefineLocal();
       }
       // Pool indexes compare b1 with b2, then b3 with b4.
       for (auto [left, right] : {std::pair<uint16_t, uint16_t>{1, 3}, {4, 5}}) {
         e.PushConstant(left);
         e.GetVariable();
         e.PushConstant(right);
         e.GetVariable();
         e.Equals2();
         e.Trace();
       }
     },
     "8812000600420062310041006232006233006234009b0600410000001f008e0c0042000100022a0001780009009604000401040"
     "10c3e96020008001c3e8e0d006233000100022a000178000900960400040104010c3e8e0d006234000100022a00017800090096"
     "0400040104010c3e960d00080106000000000000000008023d3c960d00080306000000000000000008023d3c96020008011c9602"
     "0008031c492696020008041c96020008051c492600"},
    {"forward-jump: over two actions",
     [](TSWFActionEmitter& e) {
       auto* m = e.NewMarker();
       // Offset 2 skips Play and Stop and lands on NextFrame.
       e.Jump(m);
       e.Play();
       e.Stop();
       e.SetMarker(m, false);
       e.NextFrame();
     },
     "99 0200 0200 06 07 04 00"},
    {"backward-jump: to the first action",
     [](TSWFActionEmitter& e) {
       auto* head = e.SetMarker();
       e.Play();
       // The offset -6 (faff) is Play's one byte plus the five-byte Jump.
       e.Jump(head);
     },
     "06 99 0200 faff 00"},
    {"if: over GotoFrame, target attached after If()",
     [](TSWFActionEmitter& e) {
       // If() may be given no target and have its Target.Marker set afterwards. The offset 5
       // covers the GotoFrame record.
       auto* branch = e.If();
       branch->Target.Marker = e.NewMarker();
       e.GotoFrame(1);
       e.SetMarker(branch->Target.Marker, false);
     },
     "9d 0200 0500 81 0200 0100 00"},
    {"nested-functions: each body size covers its own code",
     [](TSWFActionEmitter& e) {
       auto* outer = e.DefineFunction("f", {});
       outer->End.Marker = e.NewMarker();
       // g's size is 1, for Play. f's size 0x0b covers g's 9-byte record, Play and Stop.
       auto* inner = e.DefineFunction("g", {});
       inner->End.Marker = e.NewMarker();
       e.Play();
       e.SetMarker(inner->End.Marker, false);
       e.Stop();
       e.SetMarker(outer->End.Marker, false);
       e.Play();
     },
     "9b 0600 6600 0000 0b00  9b 0600 6700 0000 0100  06  07  06 00"},
    {"try-register: catch in a register and finally, each block measured from the one before",
     [](TSWFActionEmitter& e) {
       auto* t = e.Try();
       // Flags 7 adds catch-in-register to catch and finally. The register byte 02 takes the
       // name's place, and the sizes 1, 2 and 3 match the three blocks.
       t->Flags = 7;
       t->CatchRegister = 2;
       t->TryEnd.Marker = e.NewMarker();
       t->CatchEnd.Marker = e.NewMarker();
       t->FinallyEnd.Marker = e.NewMarker();
       e.Play();
       e.SetMarker(t->TryEnd.Marker, false);
       e.Stop();
       e.Stop();
       e.SetMarker(t->CatchEnd.Marker, false);
       e.NextFrame();
       e.NextFrame();
       e.NextFrame();
       e.SetMarker(t->FinallyEnd.Marker, false);
     },
     "8f 0800 07 0100 0200 0300 02  06  07 07  04 04 04 00"},
    {"try-catch-only: a catch block by name, no finally",
     [](TSWFActionEmitter& e) {
       auto* t = e.Try();
       // Flags 1 is catch alone. The finally size is written as 0, and the name err follows.
       t->Flags = 1;
       t->CatchName = "err";
       t->TryEnd.Marker = e.NewMarker();
       t->CatchEnd.Marker = e.NewMarker();
       e.Play();
       e.SetMarker(t->TryEnd.Marker, false);
       e.Stop();
       e.SetMarker(t->CatchEnd.Marker, false);
     },
     "8f 0b00 01 0100 0100 0000 65727200  06  07 00"},
    {"with: a block of two actions",
     [](TSWFActionEmitter& e) {
       e.PushString("o");
       auto* w = e.With();
       // With's size 2 covers Play and Stop only.
       w->End.Marker = e.NewMarker();
       e.Play();
       e.Stop();
       e.SetMarker(w->End.Marker, false);
       e.NextFrame();
     },
     "96 0300 00 6f00  94 0200 0200  06 07  04 00"},
    {"urls: GetUrl, FSCommand and GetUrl2 arguments",
     [](TSWFActionEmitter& e) {
       e.GetUrl("a", "b");
       // FSCommand is written as a 16-byte GetUrl (0x83) with an empty target.
       e.FSCommand("quit", "");
       // In GetUrl2's byte the first flag gives 0x40, the second 0x80 and the number the low bits,
       // so 42 and 81 here.
       e.GetUrl2(true, false, 2);
       e.GetUrl2(false, true, 1);
     },
     "83 0400 6100 6200  83 1000 4653436f6d6d616e643a7175697400 00  9a 0100 42  9a 0100 81 00"},
    {"frames: GotoFrame, GotoFrame2 with bias 0 and 5, WaitForFrame",
     [](TSWFActionEmitter& e) {
       e.GotoFrame(7);
       // Without bias only the flag byte 01 (play) is written. A bias sets 0x02 and adds 16 bits,
       // giving 02 0500.
       e.GotoFrame2(true, 0);
       e.GotoFrame2(false, 5);
       // Frame 3 in 16 bits and a skip count of 2.
       e.WaitForFrame(3, 2);
     },
     "81 0200 0700  9f 0100 01  9f 0300 02 0500  8a 0300 0300 02 00"},
    {"registers-and-pool: StoreRegister, ConstantPool and DefineFunction2",
     [](TSWFActionEmitter& e) {
       e.StoreRegister(1);
       e.ConstantPool({"a", "bc"});
       // With plain names each parameter's register is 0. Flags are 0, and the body size is 0
       // since no marker ends a body.
       e.DefineFunction2("f", std::vector<std::string>{"x"}, 3);
     },
     "87 0100 01  88 0700 0200 6100 626300  8e 0c00 6600 0100 03 0000 00 7800 0000 00"},
    {"push-then-constant: Push then PushConstant(300) make one Push",
     [](TSWFActionEmitter& e) {
       e.PushString("a");
       // Index 300 does not fit one byte, so it takes type 9 with 16 bits (2c01) and joins the
       // string Push.
       e.PushConstant(300);
     },
     "96 0600 00 6100 09 2c01 00"},
    {"constant-widths: constant indexes below 256 take one byte",
     [](TSWFActionEmitter& e) { e.PushConstant({0, 255, 256}); },
     "96 0700 08 00 08 ff 09 0001 00"},
    {"push-after-action: Push after another action starts a new Push",
     [](TSWFActionEmitter& e) {
       e.PushInt(1);
       // Pop between the pushes keeps the second from merging.
       e.Pop();
       e.PushInt(2);
     },
     "96 0500 07 01000000  17  96 0500 07 02000000 00"},
    {"push-after-marker: a marker between two pushes keeps them apart",
     [](TSWFActionEmitter& e) {
       e.PushBool(true);
       // A marker can be a branch target, so the push after it starts a new record.
       e.SetMarker();
       e.PushNull();
     },
     "96 0200 05 01  96 0100 02 00"},
    {"push-numbers: integer or double by value, -0 stays a double",
     [](TSWFActionEmitter& e) {
       // 2 fits a 32-bit integer, while 0.5, -0 and 3e9 (above the int32 range) are doubles. Each
       // double is written high word first, so 0.5 is 0000e03f then 00000000.
       e.PushNumber(2);
       e.PushNumber(0.5);
       e.PushNumber(-0.0);
       e.PushNumber(3e9);
     },
     "96 2000 07 02000000  06 0000e03f 00000000  06 00000080 00000000  06 0b5ae641 000000c0 00"},
    {"push-kinds: register, undefined, null and a float by type",
     [](TSWFActionEmitter& e) {
       // Types: 04 is a register with its number, 03 undefined, 02 null, and 01 a float with
       // Fl(1.5f) bytes 0000c03f.
       e.PushRegister(3);
       e.PushUndefined();
       e.PushNull();
       e.Push({1.5f}, {1});
     },
     "96 0900 04 03 03 02 01 0000c03f 00"},
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EmitterCase : public ::testing::TestWithParam<Case> {};

// Built bytes are compared as hex text so a failure shows a readable diff. The bytes are then read
// back with an End byte expected, the structure is compared through Skeleton, and both lists are
// written again.
TEST_P(EmitterCase, WritesTheExpectedBytesAndReadsBackTheSame) {
  const Case& c = GetParam();
  TSWFActionList built;
  TSWFActionEmitter e(built);
  c.build(e);
  Bytes bytes = Write(built);
  EXPECT_EQ(ToHex(bytes), ToHex(Hex(c.hex)));
  // Every marker from NewMarker stays in Pending until placed, so a leftover one is a target the
  // build never put down.
  EXPECT_TRUE(built.Pending.empty()) << "a marker handed out was not placed";

  TSWFActionList read;
  TBitsEngine r(bytes.data(), bytes.size());
  EXPECT_TRUE(ReadActionBlock(r, read, true));
  EXPECT_EQ(Skeleton(read), Skeleton(built));
  // The read list makes its own markers and must still write the same offsets.
  EXPECT_EQ(ToHex(Write(read)), ToHex(bytes));
  // written twice, the built list gives the same bytes
  EXPECT_EQ(ToHex(Write(built)), ToHex(bytes));
}

// A test name is the case name up to ':' with anything not a letter or digit turned into '_', so
// "branches/loop-while" becomes branches_loop_while. gtest needs such names, and they must differ
// between cases.
INSTANTIATE_TEST_SUITE_P(Built, EmitterCase, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n;
  for (const char* p = info.param.name; *p && *p != ':'; ++p)
    n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

// Codes from the AVM1 record table, one per no-argument operation.
struct SimpleCase {
  const char* name;
  // Member pointer to a no-argument emitter call.
  void (TSWFActionEmitter::*op)();
  uint8_t code;
};

// Codes below 0x80 have no length field; Call is the one entry at or above it.
const SimpleCase kSimple[] = {
    {"NextFrame", &TSWFActionEmitter::NextFrame, 0x04},
    {"PreviousFrame", &TSWFActionEmitter::PreviousFrame, 0x05},
    {"Play", &TSWFActionEmitter::Play, 0x06},
    {"Stop", &TSWFActionEmitter::Stop, 0x07},
    {"ToggleQuality", &TSWFActionEmitter::ToggleQuality, 0x08},
    {"StopSounds", &TSWFActionEmitter::StopSounds, 0x09},
    {"Add", &TSWFActionEmitter::Add, 0x0A},
    {"Subtract", &TSWFActionEmitter::Subtract, 0x0B},
    {"Multiply", &TSWFActionEmitter::Multiply, 0x0C},
    {"Divide", &TSWFActionEmitter::Divide, 0x0D},
    {"Equals", &TSWFActionEmitter::Equals, 0x0E},
    {"Less", &TSWFActionEmitter::Less, 0x0F},
    {"And", &TSWFActionEmitter::And, 0x10},
    {"Or", &TSWFActionEmitter::Or, 0x11},
    {"Not", &TSWFActionEmitter::Not, 0x12},
    {"StringEquals", &TSWFActionEmitter::StringEquals, 0x13},
    {"StringLength", &TSWFActionEmitter::StringLength, 0x14},
    {"StringExtract", &TSWFActionEmitter::StringExtract, 0x15},
    {"Pop", &TSWFActionEmitter::Pop, 0x17},
    {"ToInteger", &TSWFActionEmitter::ToInteger, 0x18},
    {"GetVariable", &TSWFActionEmitter::GetVariable, 0x1C},
    {"SetVariable", &TSWFActionEmitter::SetVariable, 0x1D},
    {"SetTarget2", &TSWFActionEmitter::SetTarget2, 0x20},
    {"StringAdd", &TSWFActionEmitter::StringAdd, 0x21},
    {"GetProperty", &TSWFActionEmitter::GetProperty, 0x22},
    {"SetProperty", &TSWFActionEmitter::SetProperty, 0x23},
    {"CloneSprite", &TSWFActionEmitter::CloneSprite, 0x24},
    {"RemoveSprite", &TSWFActionEmitter::RemoveSprite, 0x25},
    {"Trace", &TSWFActionEmitter::Trace, 0x26},
    {"StartDrag", &TSWFActionEmitter::StartDrag, 0x27},
    {"EndDrag", &TSWFActionEmitter::EndDrag, 0x28},
    {"StringLess", &TSWFActionEmitter::StringLess, 0x29},
    {"Throw", &TSWFActionEmitter::Throw, 0x2A},
    {"CastOp", &TSWFActionEmitter::CastOp, 0x2B},
    {"ImplementsOp", &TSWFActionEmitter::ImplementsOp, 0x2C},
    {"FSCommand2", &TSWFActionEmitter::FSCommand2, 0x2D},
    {"RandomNumber", &TSWFActionEmitter::RandomNumber, 0x30},
    {"MBStringLength", &TSWFActionEmitter::MBStringLength, 0x31},
    {"CharToAscii", &TSWFActionEmitter::CharToAscii, 0x32},
    {"AsciiToChar", &TSWFActionEmitter::AsciiToChar, 0x33},
    {"GetTime", &TSWFActionEmitter::GetTime, 0x34},
    {"MBStringExtract", &TSWFActionEmitter::MBStringExtract, 0x35},
    {"MBCharToAscii", &TSWFActionEmitter::MBCharToAscii, 0x36},
    {"MBAsciiToChar", &TSWFActionEmitter::MBAsciiToChar, 0x37},
    {"Delete", &TSWFActionEmitter::Delete, 0x3A},
    {"Delete2", &TSWFActionEmitter::Delete2, 0x3B},
    {"DefineLocal", &TSWFActionEmitter::DefineLocal, 0x3C},
    {"CallFunction", &TSWFActionEmitter::CallFunction, 0x3D},
    {"Return", &TSWFActionEmitter::Return, 0x3E},
    {"Modulo", &TSWFActionEmitter::Modulo, 0x3F},
    {"NewObject", &TSWFActionEmitter::NewObject, 0x40},
    {"DefineLocal2", &TSWFActionEmitter::DefineLocal2, 0x41},
    {"InitArray", &TSWFActionEmitter::InitArray, 0x42},
    {"InitObject", &TSWFActionEmitter::InitObject, 0x43},
    {"TypeOf", &TSWFActionEmitter::TypeOf, 0x44},
    {"TargetPath", &TSWFActionEmitter::TargetPath, 0x45},
    {"Enumerate", &TSWFActionEmitter::Enumerate, 0x46},
    {"Add2", &TSWFActionEmitter::Add2, 0x47},
    {"Less2", &TSWFActionEmitter::Less2, 0x48},
    {"Equals2", &TSWFActionEmitter::Equals2, 0x49},
    {"ToNumber", &TSWFActionEmitter::ToNumber, 0x4A},
    {"ToString", &TSWFActionEmitter::ToString, 0x4B},
    {"PushDuplicate", &TSWFActionEmitter::PushDuplicate, 0x4C},
    {"StackSwap", &TSWFActionEmitter::StackSwap, 0x4D},
    {"GetMember", &TSWFActionEmitter::GetMember, 0x4E},
    {"SetMember", &TSWFActionEmitter::SetMember, 0x4F},
    {"Increment", &TSWFActionEmitter::Increment, 0x50},
    {"Decrement", &TSWFActionEmitter::Decrement, 0x51},
    {"CallMethod", &TSWFActionEmitter::CallMethod, 0x52},
    {"NewMethod", &TSWFActionEmitter::NewMethod, 0x53},
    {"InstanceOf", &TSWFActionEmitter::InstanceOf, 0x54},
    {"Enumerate2", &TSWFActionEmitter::Enumerate2, 0x55},
    {"BitAnd", &TSWFActionEmitter::BitAnd, 0x60},
    {"BitOr", &TSWFActionEmitter::BitOr, 0x61},
    {"BitXor", &TSWFActionEmitter::BitXor, 0x62},
    {"BitLShift", &TSWFActionEmitter::BitLShift, 0x63},
    {"BitRShift", &TSWFActionEmitter::BitRShift, 0x64},
    {"BitURShift", &TSWFActionEmitter::BitURShift, 0x65},
    {"StrictEquals", &TSWFActionEmitter::StrictEquals, 0x66},
    {"Greater", &TSWFActionEmitter::Greater, 0x67},
    {"StringGreater", &TSWFActionEmitter::StringGreater, 0x68},
    {"Extends", &TSWFActionEmitter::Extends, 0x69},
    {"Call", &TSWFActionEmitter::Call, 0x9E},
};

TEST(EmitterSimpleActions, EachOperationWritesItsOwnCode) {
  std::vector<uint8_t> seen;
  for (auto& c : kSimple) {
    SCOPED_TRACE(c.name);
    TSWFActionList list;
    TSWFActionEmitter e(list);
    (e.*c.op)();
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(ActionName(list[0].ActionCode), c.name);
    Bytes expected{c.code};
    if (c.code >= 0x80) expected.insert(expected.end(), {0, 0});  // Call has a length, always 0
    expected.push_back(0);
    EXPECT_EQ(ToHex(Write(list)), ToHex(expected));
    seen.push_back(c.code);
  }
  // Sorting, then adjacent_find, catches any two rows with the same code.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "two operations share a code";
}

struct VersionCase {
  const char* name;
  Build build;
  int version;
};

// Expected minimum versions. A marker alone counts as no action, so it gives 1, and mixed content
// takes the highest, so Play (3) then Add2 (5) gives 5.
const VersionCase kVersions[] = {
    {"empty", [](TSWFActionEmitter&) {}, 1},
    {"a marker alone", [](TSWFActionEmitter& e) { e.SetMarker(); }, 1},
    {"Play", [](TSWFActionEmitter& e) { e.Play(); }, 3},
    {"a string push", [](TSWFActionEmitter& e) { e.PushString("a"); }, 4},
    {"Trace and Jump", [](TSWFActionEmitter& e) { e.Trace(); e.Jump(e.SetMarker()); }, 4},
    {"a null push", [](TSWFActionEmitter& e) { e.PushNull(); }, 5},
    {"Play then Add2", [](TSWFActionEmitter& e) { e.Play(); e.Add2(); }, 5},
    {"StrictEquals", [](TSWFActionEmitter& e) { e.StrictEquals(); }, 6},
    {"DefineFunction2", [](TSWFActionEmitter& e) { e.DefineFunction2("f", std::vector<std::string>{}, 1); }, 7},
    {"Try", [](TSWFActionEmitter& e) { e.Try(); }, 7},
};

TEST(EmitterMinVersion, IsTheHighestActionVersionAndAtLeastOne) {
  for (auto& c : kVersions) {
    TSWFActionList list;
    TSWFActionEmitter e(list);
    c.build(e);
    EXPECT_EQ(e.MinVersion(), c.version) << c.name;
  }
}

TEST(EmitterPush, SplitsBeforeARecordWouldPassItsLengthField) {
  // 20000 values of 6 bytes: one record cannot hold them
  TSWFActionList list;
  TSWFActionEmitter e(list);
  // Each value is v and three digits, since i % 900 + 100 runs 100..999. It is written as a type
  // byte, four characters and a terminator, 6 bytes, so 120000 in all, beyond a 16-bit length.
  for (int i = 0; i < 20000; ++i) e.PushString("v" + std::to_string(i % 900 + 100));
  ASSERT_GT(list.Count(), 1u);
  size_t values = 0;
  for (auto& a : list.Items) {
    ASSERT_EQ(a->ActionCode, 0x96);
    values += static_cast<TSWFActionPush&>(*a).Values.size();
  }
  EXPECT_EQ(values, 20000u);
  Bytes bytes = Write(list);
  // 6 per value, a 3-byte header per Push, and the End byte.
  EXPECT_EQ(bytes.size(), 20000u * 6 + 3 * list.Count() + 1);

  TSWFActionList read;
  TBitsEngine r(bytes.data(), bytes.size());
  ASSERT_TRUE(ReadActionBlock(r, read, true));
  ASSERT_EQ(read.Count(), list.Count());
  auto& last = static_cast<TSWFActionPush&>(read[read.Count() - 1]);
  // The last value pushed, for i = 19999, is 19999 % 900 + 100 = 299.
  EXPECT_EQ(std::get<std::string>(last.Values.back().Value), "v299");
}

TEST(EmitterByteCode, IsWrittenAsGivenBetweenOtherActions) {
  TSWFActionList list;
  TSWFActionEmitter e(list);
  e.Play();
  // Raw bytes go in as their own action, and the Push after them starts a new record.
  TSWFActionByteCode* raw = e.ByteCode({0x81, 0x02, 0x00, 0x05, 0x00});
  e.PushInt(1);
  EXPECT_EQ(raw, &e.Action(1));
  EXPECT_EQ(ToHex(Write(list)), ToHex(Hex("06  81 0200 0500  96 0500 07 01000000 00")));
}

TEST(EmitterPush, MergesIntoAPushThatWasAlreadyInTheList) {
  // a list read from a file ends in a Push: new values go into it
  Bytes bytes = Hex("96 0200 08 01 00");
  TSWFActionList list;
  TBitsEngine r(bytes.data(), bytes.size());
  ReadActionBlock(r, list, true);
  TSWFActionEmitter e(list);
  // The new constant joins the read Push, whose length grows from 2 to 4, and Pop follows.
  e.PushConstant(2);
  e.Pop();
  EXPECT_EQ(ToHex(Write(list)), ToHex(Hex("96 0400 08 01 08 02  17 00")));
}

TEST(EmitterMarkers, SetMarkerRecordsTheDirection) {
  TSWFActionList list;
  TSWFActionEmitter e(list);
  // SetMarker() by default places a marker for a backward branch, with LabelFirst true.
  EXPECT_TRUE(e.SetMarker()->LabelFirst);
  EXPECT_FALSE(e.SetMarker(nullptr, false)->LabelFirst);
  auto* m = e.NewMarker();
  EXPECT_FALSE(m->Placed);
  EXPECT_EQ(e.SetMarker(m, false), m);
  EXPECT_TRUE(m->Placed);
  EXPECT_FALSE(m->LabelFirst);
  // Last returns the marker just placed.
  EXPECT_EQ(e.Last(), m);
}

TEST(EmitterMarkers, MisuseIsReportedNotWrittenWrong) {
  TSWFActionList list;
  TSWFActionEmitter e(list);

  // a branch whose target never got placed
  e.Jump(e.NewMarker());
  try {
    // Write throws EConvertError, and its message names the unplaced target.
    Write(list);
    ADD_FAILURE() << "written with an unplaced target";
  } catch (const EConvertError& err) {
    EXPECT_NE(std::string(err.what()).find("never placed"), std::string::npos) << err.what();
  }

  auto* m = e.NewMarker();
  e.SetMarker(m, false);
  // Placing a marker twice is refused.
  EXPECT_THROW(e.SetMarker(m, false), std::invalid_argument);

  TSWFActionList other;
  TSWFActionEmitter o(other);
  // A marker from another emitter's list is refused.
  EXPECT_THROW(e.SetMarker(o.NewMarker(), false), std::invalid_argument);

  // Two values against one type are refused.
  EXPECT_THROW(e.Push({1, 2}, {7}), std::invalid_argument);
  // Action takes only an index below Count.
  EXPECT_THROW(e.Action(list.Count()), std::out_of_range);
  // The Jump added first is still action 0.
  EXPECT_EQ(&e.Action(0), list.Items[0].get());
}

TEST(EmitterMarkers, ACopyKeepsItsOwnUnplacedTargets) {
  // copied half-built, the copy must not point into the original
  auto copy = std::make_unique<TSWFActionList>();
  {
    TSWFActionList list;
    TSWFActionEmitter e(list);
    e.Jump(e.NewMarker());
    e.Play();
    // The copy is made before the source list is destroyed at the end of the block, so any pointer
    // into the source would dangle.
    CopyActionList(list, *copy);
  }
  ASSERT_EQ(copy->Pending.size(), 1u);
  auto& jump = static_cast<TSWFActionJump&>((*copy)[0]);
  // The copy's Jump points at the copy's own pending marker.
  EXPECT_EQ(jump.Target.Marker, copy->Pending[0].get());
  TSWFActionEmitter e(*copy);
  // The marker is still unplaced, so writing fails.
  EXPECT_THROW(Write(*copy), EConvertError);
  e.SetMarker(jump.Target.Marker, false);
  // Placed after Play, the target makes the Jump skip one byte: 99 0200 0100.
  EXPECT_EQ(ToHex(Write(*copy)), ToHex(Hex("99 0200 0100 06 00")));
}

}  // namespace
