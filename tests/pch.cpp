// SPDX-License-Identifier: MIT
// Owns the precompiled GoogleTest headers that every test reuses.
int main() { return 0; }
