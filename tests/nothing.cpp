// A program that does nothing: the Windows session suites must fail on it.
int main() { return 0; }
