// A compact text form of a parse tree, for tables of test cases.
#pragma once

#include <string>

#include "compiler/nodes.h"

namespace quorral::testing {

// One S-expression per node: "(= x (+ a 1));" ...; a ";" after a node marks
// a value that is not used.
std::string DumpTree(const TStringTable& strings, const TParseTreeNode* node);
// The elements of a program, separated by blanks.
std::string DumpProgram(const TStringTable& strings, const TProgramNode* root);

}  // namespace quorral::testing
