intrinsic class Void
{
}
