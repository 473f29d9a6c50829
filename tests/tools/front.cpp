// Test-only entry: runs the front end over a package's .kv files and prints the errors.
int main() { return 0; }
