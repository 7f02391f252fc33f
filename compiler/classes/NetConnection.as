intrinsic dynamic class NetConnection
{
	function NetConnection();
	function connect(targetURI:String):Boolean;
	function close():Void;
}
