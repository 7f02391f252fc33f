intrinsic dynamic class Function
{
	var prototype:Object;
	function apply(thisObject:Object, argArray:Array);
	function call(thisObject:Object);
}
