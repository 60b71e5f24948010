// The translation unit the test programs' precompiled header is made from.
