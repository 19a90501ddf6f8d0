// The node allocator: a freed node is handed out again on its thread, the
// thread keeps a bounded number, and maps built on one thread may be
// released on another (the sanitizer builds check that nothing leaks).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/utils/node_pool.hpp"

namespace {

using plovarine::core::utils::node_pool::Allocator;
using plovarine::core::utils::node_pool::kKeptNodes;

struct Node {
  char bytes[40];
};

TEST(NodePool, FreedNodesAreHandedOutAgainUpToTheBound) {
  Allocator<Node> alloc;
  Node* first = alloc.allocate(1);
  alloc.deallocate(first, 1);
  EXPECT_EQ(alloc.allocate(1), first);
  alloc.deallocate(first, 1);

  // More than the bound freed at once: every node is still usable and the
  // ones past the bound went back to the heap (no leak under the sanitizers).
  std::vector<Node*> nodes;
  for (std::size_t i = 0; i < kKeptNodes + 100; ++i) {
    nodes.push_back(alloc.allocate(1));
    nodes.back()->bytes[0] = static_cast<char>(i);
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i]->bytes[0], static_cast<char>(i));
  for (Node* node : nodes) alloc.deallocate(node, 1);

  // Arrays are never kept.
  Node* array = alloc.allocate(3);
  alloc.deallocate(array, 3);
}

TEST(NodePool, MapsMoveBetweenThreads) {
  using Map = std::unordered_map<std::string, std::string, std::hash<std::string>, std::equal_to<std::string>,
                                 Allocator<std::pair<const std::string, std::string>>>;
  Map built;
  std::thread maker([&] {
    Map local;
    for (int i = 0; i < 5000; ++i) local.emplace("$M" + std::to_string(i), std::string(40, 'x'));
    built = std::move(local);
  });
  maker.join();
  ASSERT_EQ(built.size(), 5000U);
  EXPECT_EQ(built.at("$M4999"), std::string(40, 'x'));
  // Released on a thread that then ends: its kept nodes go back to the heap.
  std::thread releaser([&] { Map gone = std::move(built); });
  releaser.join();
  EXPECT_TRUE(built.empty());
}

}  // namespace
