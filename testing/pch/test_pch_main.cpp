// The owner of the tests' precompiled header: a program that runs no test.
