// The program that each library of the tool is linked into whole, alone with
// what it links itself: if the library calls into a floor above it, that
// call has no definition here and the link fails.
int main()
{
    return 0;
}
